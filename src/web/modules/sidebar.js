// The sidebar's actions that do more than open a dialog: Diagnostic
// Reasoning, Deep Research and Exit.

import { addBubble, el } from './dom.js';
import { postJson } from './api.js';
import { sendMessage } from './chat.js';
import { abandonRecording } from './voice.js';
import { stopStatusPolling } from './status.js';

export function showDiagnosticReasoning() {
  addBubble('physician',
    '<div class="bubble-title">Diagnostic Reasoning</div>' +
    '<div>This experimental module is planned but not active yet.</div>');
}

export function startDeepResearch() {
  const topic = prompt('Enter topic for Deep Research:');
  if (topic && topic.trim()) sendMessage('Initiate Deep Research on topic: ' + topic.trim());
}

export async function exitApplication() {
  el.exitButton.disabled = true;
  try {
    const res = await postJson('/api/exit', '{}');
    if (!res.ok) throw new Error('HTTP ' + res.status);
  } catch (err) {
    el.exitButton.disabled = false;
    alert('Exit failed.');
    return;
  }
  abandonRecording();
  stopStatusPolling();
  const line = document.createElement('p');
  line.className = 'exit-line';
  line.textContent = 'Corvane has exited. You can close this tab.';
  document.body.className = 'exited';
  document.body.replaceChildren(line);
}
