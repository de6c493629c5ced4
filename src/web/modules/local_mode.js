// Local mode on the page, as the status reports it: the "Local only" badge,
// the local model in the selector (always offered; in local mode the only
// one), and a microphone that says why dictation is off when no local
// transcription server can take it.

import { addBubble, el, showError } from './dom.js';

export const kLocalProvider = 'ollama';

const kNoLocalDictation =
  'Dictation in local mode needs a local transcription server on this computer: ' +
  'set CORVANE_LOCAL_TRANSCRIPTION_URL and start Corvane again.';

// What the microphone must refuse, if anything ('' while dictation works).
const state = {
  dictationRefusal: '',
};

export function dictationRefusal() {
  return state.dictationRefusal;
}

// The refusal where the patient looks: in the chat, instead of a recording
// that could not be heard.
export function explainDictationRefusal() {
  showError(addBubble('physician', ''), '', state.dictationRefusal);
}

// The local chat model as a selector option of its own (the Ollama
// provider); in local mode every other option goes and it is selected.
function offerLocalModel(model, only) {
  let option = el.model.querySelector('option[data-provider="' + kLocalProvider + '"]');
  if (!option) {
    option = document.createElement('option');
    option.dataset.provider = kLocalProvider;
    el.model.appendChild(option);
  }
  option.value = model;
  option.textContent = 'Local (Ollama ' + model + ')';
  if (!only) return;
  for (const other of Array.from(el.model.options)) {
    if (other !== option) other.remove();
  }
  option.selected = true;
}

// Applied on every status read; the settings do not change while Corvane
// runs, so a later read finds everything as it is.
export function showLocalMode(status) {
  if (!status || typeof status !== 'object') return;
  const only = status.local_only === true;
  el.localBadge.hidden = !only;
  const models = status.local_models;
  if (models && typeof models.chat === 'string' && models.chat !== '') {
    offerLocalModel(models.chat, only);
  }
  state.dictationRefusal = only && status.local_transcription === false ? kNoLocalDictation : '';
  el.mic.classList.toggle('unavailable', state.dictationRefusal !== '');
  el.mic.title = state.dictationRefusal || 'Toggle Microphone';
}
