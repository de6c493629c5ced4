// The page's entry: wires the controls to the feature modules under
// modules/, shows the current conversation and starts the status poll.
// build_page.mjs bundles this file and everything it imports into the
// page's one inline script.

import { el, resizeInput } from './modules/dom.js';
import { sendMessage, stopAnswer } from './modules/chat.js';
import { startConversations } from './modules/conversation_list.js';
import { attachFiles } from './modules/photos.js';
import { startPhotosView } from './modules/photos_view.js';
import { drawWaveform, toggleMicrophone } from './modules/voice.js';
import {
  exitApplication, showDiagnosticReasoning, startDeepResearch,
} from './modules/sidebar.js';
import { startStatusPolling } from './modules/status.js';
import { startJournalView } from './modules/journal_view.js';
import { addView } from './modules/views.js';

el.send.addEventListener('click', () => sendMessage());
el.stop.addEventListener('click', stopAnswer);
el.input.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
    event.preventDefault();
    sendMessage();
  }
});
el.input.addEventListener('input', resizeInput);

el.attach.addEventListener('click', () => el.fileInput.click());
el.fileInput.addEventListener('change', () => {
  const files = Array.from(el.fileInput.files || []);
  el.fileInput.value = '';  // picking the same file again still fires
  attachFiles(files);
});

el.mic.addEventListener('click', toggleMicrophone);
el.model.addEventListener('change', () => el.model.classList.add('online'));

el.attentionButton.addEventListener('click', () => el.attentionDialog.showModal());
el.disclaimerButton.addEventListener('click', () => el.disclaimerDialog.showModal());
el.reasoningButton.addEventListener('click', showDiagnosticReasoning);
el.researchButton.addEventListener('click', startDeepResearch);
el.exitButton.addEventListener('click', exitApplication);
drawWaveform([]);
startConversations();
addView('chat', document.getElementById('chat-tab'), document.querySelector('main.chat'));
startJournalView();
startPhotosView();
startStatusPolling();
