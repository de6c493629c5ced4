// Shared DOM helpers: the page's elements by role, escaping, chat bubbles
// and error lines, the growing message box, and reading a file or
// recording as a data URL.

export const el = {
  messages: document.getElementById('messages'),
  input: document.getElementById('message-input'),
  previews: document.getElementById('previews'),
  fileInput: document.getElementById('file-input'),
  attach: document.getElementById('attach-button'),
  send: document.getElementById('send-button'),
  stop: document.getElementById('stop-button'),
  mic: document.getElementById('mic-button'),
  waveform: document.getElementById('waveform'),
  model: document.getElementById('model-select'),
  localBadge: document.getElementById('local-badge'),
  attentionButton: document.getElementById('attention-button'),
  disclaimerButton: document.getElementById('disclaimer-button'),
  reasoningButton: document.getElementById('reasoning-button'),
  researchButton: document.getElementById('research-button'),
  exitButton: document.getElementById('exit-button'),
  newConversation: document.getElementById('new-conversation-button'),
  conversationList: document.getElementById('conversation-list'),
  conversationStatus: document.getElementById('conversation-status'),
  attentionDialog: document.getElementById('attention-dialog'),
  disclaimerDialog: document.getElementById('disclaimer-dialog'),
  photoNotice: document.getElementById('photo-notice'),
  setupPanel: document.getElementById('setup-panel'),
};

export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export function readAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('could not read the file'));
    reader.readAsDataURL(blob);
  });
}

export function errorMessage(err) {
  return err && err.message ? err.message : String(err);
}

export function lastPathSegment(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1];
}

export function scrollToEnd() {
  el.messages.scrollTop = el.messages.scrollHeight;
}

// A chat row with one bubble; `html` must already be escaped or sanitised.
export function addBubble(who, html, extraClass) {
  const row = document.createElement('div');
  row.className = 'message-row ' + who;
  const bubble = document.createElement('div');
  bubble.className = 'bubble' + (extraClass ? ' ' + extraClass : '');
  bubble.innerHTML = html;
  row.appendChild(bubble);
  el.messages.appendChild(row);
  scrollToEnd();
  return bubble;
}

// The error, and under it what the patient can do about it (as text: it
// may quote a provider's message).
export function showError(bubble, prefix, text, detail) {
  bubble.innerHTML = '<span class="error-text">' + escapeHtml(prefix + text) + '</span>';
  if (typeof detail === 'string' && detail) {
    const line = document.createElement('div');
    line.className = 'error-detail';
    line.textContent = detail;
    bubble.appendChild(line);
  }
}

// The text box grows with its text from 48 to 120 px. An empty box is
// measured as one line: a narrow box would count the wrapped placeholder.
export function resizeInput() {
  if (el.input.value === '') {
    el.input.style.height = '';
    return;
  }
  el.input.style.height = 'auto';
  el.input.style.height = Math.min(Math.max(el.input.scrollHeight, 48), 120) + 'px';
}
