// The Journal view: the health journal's entries over a range of days
// (the last 7 days at first; 30, 90 or 365), grouped by day with the newest
// day first and each day's entries in the order they were recorded, under
// charts of the measurements in the range. The header's Journal tab shows
// it.
import { errorMessage } from './dom.js';
import { addView } from './views.js';
import { drawCharts, clearCharts } from './charts.js';
import { categoryLabel, summarizeEntry } from './journal_summary.js';
import { measurementCharts } from './journal_series.js';

const nodes = {
  view: document.getElementById('journal-view'),
  journalTab: document.getElementById('journal-tab'),
  ranges: document.querySelectorAll('#journal-ranges button'),
  status: document.getElementById('journal-status'),
  charts: document.getElementById('journal-charts'),
  days: document.getElementById('journal-days'),
};

// The shown range, and the number of the newest load: an answer to an
// older one (the patient switched ranges meanwhile) is dropped.
const state = { days: 7, load: 0 };

function dayText(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The last `days` days up to today, in this computer's calendar.
function rangeEndingToday(days, today = new Date()) {
  const first = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (days - 1));
  return { from: dayText(first), to: dayText(today) };
}

function dayHeading(day) {
  const [year, month, date] = day.split('-').map(Number);
  return new Date(year, month - 1, date).toLocaleDateString('en-GB', {
    weekday: 'long', day: 'numeric', month: 'long', year: 'numeric',
  });
}

function timeText(time) {
  if (!time) return '';
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return '';
  return at.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });
}

function renderDays(entries) {
  const byDay = new Map();
  for (const entry of entries) {
    if (!byDay.has(entry.day)) byDay.set(entry.day, []);
    byDay.get(entry.day).push(entry);
  }
  const days = [...byDay.keys()].sort().reverse();
  nodes.days.replaceChildren(...days.map((day) => {
    const section = document.createElement('section');
    section.className = 'journal-day';
    const heading = document.createElement('h3');
    heading.textContent = dayHeading(day);
    const list = document.createElement('ul');
    for (const entry of byDay.get(day)) {
      const item = document.createElement('li');
      item.className = 'journal-entry';
      item.dataset.category = entry.category;
      const time = document.createElement('span');
      time.className = 'journal-entry-time';
      time.textContent = timeText(entry.time);
      const category = document.createElement('span');
      category.className = 'journal-entry-category';
      category.textContent = categoryLabel(entry.category);
      const summary = document.createElement('span');
      summary.className = 'journal-entry-summary';
      summary.textContent = summarizeEntry(entry);
      item.append(time, category, summary);
      list.appendChild(item);
    }
    section.append(heading, list);
    return section;
  }));
}

function showStatus(text, failed) {
  nodes.status.textContent = text;
  nodes.status.classList.toggle('failed', Boolean(failed));
  nodes.status.hidden = text === '';
}

async function load() {
  const ticket = ++state.load;
  const { from, to } = rangeEndingToday(state.days);
  showStatus('Loading…');
  let entries;
  try {
    const res = await fetch(`/api/journal/entries?from=${from}&to=${to}`);
    if (!res.ok) throw new Error((await res.text()).trim() || `HTTP ${res.status}`);
    entries = (await res.json()).entries || [];
  } catch (err) {
    if (ticket !== state.load) return;
    clearCharts(nodes.charts);
    nodes.days.replaceChildren();
    showStatus('Could not load the journal: ' + errorMessage(err), true);
    return;
  }
  if (ticket !== state.load || nodes.view.hidden) return;
  if (entries.length === 0) {
    clearCharts(nodes.charts);
    nodes.days.replaceChildren();
    showStatus('No entries in this range.');
    return;
  }
  showStatus('');
  drawCharts(nodes.charts, measurementCharts(entries));
  renderDays(entries);
}

export function startJournalView() {
  addView('journal', nodes.journalTab, nodes.view, load);
  for (const button of nodes.ranges) {
    button.addEventListener('click', () => {
      state.days = Number(button.dataset.days);
      for (const other of nodes.ranges) {
        other.setAttribute('aria-pressed', String(other === button));
      }
      load();
    });
  }
}
