// Reports: the Save button under each answer, which files the answer as a
// report through /api/report/save and says where it went.

import { errorMessage, lastPathSegment } from './dom.js';
import { postJson } from './api.js';

// Appends the Save row to an answer's bubble; `reply` is the chat reply the
// answer came from.
export function appendSaveRow(bubble, reply, provider, model) {
  const row = document.createElement('div');
  row.className = 'save-row';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'save-button';
  button.textContent = 'Save';
  const status = document.createElement('span');
  status.className = 'save-status';
  row.append(button, status);
  bubble.appendChild(row);

  button.addEventListener('click', () => saveReport(button, status, {
    response: reply.response || '',
    title: reply.report_title || '',
    provider,
    model,
  }));
}

async function saveReport(button, status, body) {
  button.disabled = true;
  status.textContent = 'Saving…';
  try {
    const res = await postJson('/api/report/save', body);
    let data = null;
    try {
      data = await res.json();
    } catch (err) {
      data = null;  // plain-text failures carry no "error" to show
    }
    if (res.ok && data && data.file) {
      status.textContent = 'Saved: ' + lastPathSegment(data.file);
    } else if (data && data.error) {
      status.textContent = 'Save failed: ' + data.error;
    } else {
      status.textContent = 'Could not save the report.';
    }
  } catch (err) {
    status.textContent = 'Save failed: ' + errorMessage(err);
  } finally {
    button.disabled = false;
  }
}
