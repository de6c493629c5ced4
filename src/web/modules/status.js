// The status panel: /api/status read at load and every 15 s, feeding the
// Inbox photo notice, local mode (badge, selector, microphone) and, on a
// first start with no model provider configured, the setup panel.

import { el } from './dom.js';
import { showLocalMode } from './local_mode.js';
import { showPhotoNotice } from './photos.js';

const kStatusEveryMs = 15000;

const state = {
  timer: null,
};

// A failed look keeps what is shown.
async function refreshStatus() {
  try {
    const res = await fetch('/api/status');
    if (!res.ok) return;
    const status = await res.json();
    showPhotoNotice(status);
    showLocalMode(status);
    renderSetupPanel(status);
  } catch (err) {
    // The next look tries again.
  }
}

// With no model provider configured, says which settings exist and which
// are set (the status gives names only, never values).
function renderSetupPanel(status) {
  const providers = status && typeof status.providers === 'object' ? status.providers : null;
  if (!providers || status.configured !== false) {
    el.setupPanel.hidden = true;
    return;
  }
  el.setupPanel.textContent = '';
  const lead = document.createElement('div');
  lead.textContent = 'No model provider is configured yet. Set one of these settings ' +
      '(for example in the environment) and start Corvane again:';
  const list = document.createElement('ul');
  for (const [name, set] of Object.entries(providers)) {
    const item = document.createElement('li');
    item.textContent = name + ': ' + (set ? 'set' : 'not set');
    list.appendChild(item);
  }
  el.setupPanel.append(lead, list);
  el.setupPanel.hidden = false;
}

export function startStatusPolling() {
  refreshStatus();
  state.timer = setInterval(refreshStatus, kStatusEveryMs);
}

export function stopStatusPolling() {
  clearInterval(state.timer);
}
