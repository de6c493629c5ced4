// The Journal view, on entries committed through the real journal (chat
// turns whose extraction the fake answers with operations): the range's
// entries by day with readable summaries, uPlot charts of the measurements,
// the empty range, and the Export button.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAll } from './harness.mjs';

let env;

before(async () => {
  env = await startAll();
});

after(async () => {
  await env?.stop();
});

// The day `ago` days before today, in the binary's zone (UTC). The days
// used lie well inside the last seven, whatever the browser's own zone.
function daysAgo(ago) {
  const day = new Date();
  day.setUTCDate(day.getUTCDate() - ago);
  return day.toISOString().slice(0, 10);
}

function operation(category, day, payload) {
  return {
    category, action: 'add', date_expression: day, resolved_date: null, destination_date: null,
    target_reference: null, payload, confidence: 1,
  };
}

function readings(list) {
  return { readings: list.map(([metric, value, unit]) => ({ metric, value, unit })), notes: null };
}

// One chat turn from the page, as the page sends it; the journal's part of
// the reply.
async function chatTurn(page, message) {
  return page.evaluate(async (text) => {
    const res = await fetch('/api/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        message: text, provider: 'openai', model: 'gpt-5.6-luna', images: [], audio: '',
        source: 'user_text',
      }),
    });
    const reply = await res.json();
    return { status: reply.journal_status, category: reply.journal_category };
  }, message);
}

function entriesRequests(requested) {
  return requested.map((r) => new URL(r.url()))
    .filter((url) => url.pathname === '/api/journal/entries')
    .map((url) => [url.searchParams.get('from'), url.searchParams.get('to')]);
}

function spanDays([from, to]) {
  return (Date.parse(to) - Date.parse(from)) / 86400000 + 1;
}

test('an empty journal says so, and the view goes back to the chat', async () => {
  const { page } = env;
  assert.equal(await page.isVisible('#journal-view'), false);
  await page.click('#journal-tab');
  await page.waitForSelector('#journal-status:has-text("No entries in this range.")');
  assert.equal(await page.isVisible('.chat'), false);
  assert.equal(await page.locator('#journal-charts .uplot').count(), 0);
  assert.equal(await page.locator('.journal-entry').count(), 0);

  await page.click('#chat-tab');
  assert.equal(await page.isVisible('.chat'), true);
  assert.equal(await page.isVisible('#journal-view'), false);
});

test('the range lists its entries by day with summaries, under a chart per measurement', async () => {
  const { fake, page, requested, policyViolations } = env;
  const [older, middle, newer] = [daysAgo(3), daysAgo(2), daysAgo(1)];
  fake.journalOperations.push(
    [operation('measurements', older, readings([
      ['weight', 72.4, 'kg'], ['blood_pressure_systolic', 128, 'mmHg'],
      ['blood_pressure_diastolic', 82, 'mmHg']]))],
    [operation('lab_results', middle, {
      test_name: 'Glucose', value: 5.4, unit: 'mmol/L', reference_range: '3.9-5.5', flag: null,
    })],
    [operation('measurements', newer, readings([['weight', 71.9, 'kg']])),
      operation('food', newer, {
        meal_type: 'lunch', items: [{ name: 'lentil soup', amount: '1 bowl' }], water_ml: null,
        notes: null,
      })],
  );
  for (const message of ['weight and pressure', 'glucose result', 'weight and lunch']) {
    assert.equal((await chatTurn(page, message)).status, 'saved', message);
  }

  await page.click('#journal-tab');
  await page.waitForFunction(() => document.querySelectorAll('.journal-entry').length === 4);
  const days = await page.$$eval('.journal-day', (sections) => sections.map((section) => ({
    heading: section.querySelector('h3').textContent,
    entries: [...section.querySelectorAll('.journal-entry')].map((item) => [
      item.querySelector('.journal-entry-category').textContent,
      item.querySelector('.journal-entry-summary').textContent,
    ]),
  })));
  // Newest day first; a day's entries in the order they were recorded.
  assert.deepEqual(days.map((d) => d.entries), [
    [['Measurements', 'Weight 71.9 kg'], ['Food', 'Lunch: lentil soup (1 bowl)']],
    [['Lab result', 'Glucose 5.4 mmol/L (reference 3.9-5.5)']],
    [['Measurements', 'Weight 72.4 kg · Blood pressure 128/82 mmHg']],
  ]);
  const [year, , day] = newer.split('-').map(Number);
  assert.match(days[0].heading, new RegExp(`\\b${day} \\w+ ${year}$`));

  const captions = await page.$$eval('.journal-chart figcaption', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(captions, ['Weight (kg)', 'Blood pressure (mmHg)', 'Glucose (mmol/L)']);
  // uPlot drew the weight chart: a sized canvas with painted pixels.
  const weight = page.locator('.journal-chart', { hasText: 'Weight (kg)' });
  const painted = await weight.locator('.uplot canvas').evaluate((canvas) => {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) count += 1;
    return { width: canvas.width, height: canvas.height, count };
  });
  assert.ok(painted.width > 0 && painted.height > 0, JSON.stringify(painted));
  assert.ok(painted.count > 0, 'the weight canvas has nothing drawn on it');

  // The default range is the last seven days, a year is 365 of them.
  await page.click('#journal-ranges button[data-days="365"]');
  await page.waitForFunction(() => document.querySelector('#journal-ranges button[data-days="365"]')
    .getAttribute('aria-pressed') === 'true');
  await page.waitForFunction(() => document.querySelectorAll('.journal-entry').length === 4);
  const asked = entriesRequests(requested);
  assert.deepEqual(asked.slice(-2).map(spanDays), [7, 365]);

  const exportLink = page.locator('#journal-export');
  assert.equal(await exportLink.textContent(), 'Export record');
  assert.equal(new URL(await exportLink.evaluate((a) => a.href)).pathname, '/api/export/fhir');
  assert.equal(await exportLink.getAttribute('download'), '');

  // Everything came from Corvane itself, within the page's policy.
  assert.deepEqual(policyViolations, []);
  for (const request of requested) {
    assert.equal(new URL(request.url()).host, '127.0.0.1:8083', request.url());
  }
});

test('on a phone-width window the entries stay readable', async () => {
  const { page } = env;
  await page.setViewportSize({ width: 390, height: 800 });
  try {
    const view = await page.locator('#journal-view').boundingBox();
    assert.ok(view.x < 5 && view.width > 370, JSON.stringify(view));
    const summary = await page.locator('.journal-entry-summary').first().boundingBox();
    assert.ok(summary.width > 300, JSON.stringify(summary));
    // The charts follow the narrower window.
    await page.waitForFunction(() => [...document.querySelectorAll('.journal-chart .uplot canvas')]
      .every((canvas) => canvas.getBoundingClientRect().right <= window.innerWidth));
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});
