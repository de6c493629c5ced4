// The chat: sending a typed, dictated or illustrated turn to /api/chat
// (dictation is transcribed first), the waiting indicator, and the reply
// with its answer, Save row, journal note and any cost notice.

import {
  addBubble, el, errorMessage, escapeHtml, scrollToEnd, showError,
} from './dom.js';
import { postJson } from './api.js';
import { renderMarkdown } from './markdown.js';
import { appendSaveRow } from './reports.js';
import { renderJournalOutcome } from './journal.js';
import { attachedImages, clearAttachments } from './photos.js';

const kDefaultModel = 'gpt-5.6-luna';
const kDefaultProvider = 'openai';
const kTranscribingProviders = new Set(['openai', 'anthropic']);
const kAnthropicTickMs = 30000;

const kMicIcon =
  '<svg class="voice-icon" viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" ' +
  'd="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 ' +
  '6 6.92V21h2v-3.08A7 7 0 0 0 19 11h-2z"/></svg>';

// ---------- Replies ----------

function renderAnswer(bubble, reply, provider, model) {
  bubble.innerHTML = '';
  const answer = document.createElement('div');
  answer.className = 'answer';
  answer.innerHTML = renderMarkdown(reply.response);
  bubble.appendChild(answer);
  appendSaveRow(bubble, reply, provider, model);
}

function typingIndicatorHtml() {
  return '<div class="typing"><span class="typing-text">Razora is analyzing</span>' +
    '<span class="typing-dots" aria-hidden="true"><span></span><span></span><span></span></span></div>';
}

// Anthropic's models may think for minutes: say every 30 s that the
// analysis goes on. Returns the function that stops the timer.
function startProgressTimer(bubble, provider) {
  if (provider !== 'anthropic') return () => {};
  let elapsed = 0;
  const timer = setInterval(() => {
    elapsed += kAnthropicTickMs / 1000;
    const text = bubble.querySelector('.typing-text');
    if (text) text.textContent = 'Corvane продолжает анализ… (' + elapsed + ' сек.)';
  }, kAnthropicTickMs);
  return () => clearInterval(timer);
}

// ---------- Sending ----------

// The recording becomes text first; returns the transcript, or null after
// showing the failure in the bubble.
async function transcribe(voiceData) {
  const bubble = addBubble('patient', escapeHtml('Распознаю голос…'));
  let failure = '';
  try {
    const res = await postJson('/api/transcribe-openai', { audio: voiceData });
    const raw = await res.text();
    let data = null;
    try {
      data = JSON.parse(raw);
    } catch (err) {
      data = null;
    }
    if (res.ok && data && !data.error && typeof data.transcript === 'string' &&
        data.transcript.trim() !== '') {
      bubble.parentElement.remove();
      return data.transcript.trim();
    }
    if (data && data.error) failure = String(data.error);
    else if (!res.ok) failure = raw.trim();
  } catch (err) {
    failure = errorMessage(err);
  }
  showError(bubble, 'Error: ', failure || 'Не удалось распознать голос через OpenAI.');
  return null;
}

function selectedModel() {
  const option = el.model.selectedOptions[0];
  return {
    model: el.model.value || kDefaultModel,
    provider: (option && option.dataset.provider) || kDefaultProvider,
  };
}

export async function sendMessage(overrideText, voiceData) {
  let message = typeof overrideText === 'string' ? overrideText : el.input.value.trim();
  let recording = voiceData || '';
  if (!message && attachedImages().length === 0 && !recording) return;

  // A dictated turn stays "voice" even once it has become text.
  const source = recording ? 'voice' : 'user_text';
  const { model, provider } = selectedModel();

  if (recording && kTranscribingProviders.has(provider)) {
    const transcript = await transcribe(recording);
    if (transcript === null) return;
    message = transcript;
    recording = '';
  }

  const images = attachedImages();
  let patientHtml = recording
    ? kMicIcon + escapeHtml(message || 'Voice Message')
    : escapeHtml(message);
  const patientBubble = addBubble('patient', patientHtml);
  if (images.length > 0) {
    const strip = document.createElement('div');
    strip.className = 'bubble-images';
    for (const src of images) {
      const img = document.createElement('img');
      img.src = src;
      img.alt = 'Attached image';
      strip.appendChild(img);
    }
    patientBubble.parentElement.appendChild(strip);
  }
  if (!message && !recording) patientBubble.remove();
  el.input.value = '';
  resizeInput();
  clearAttachments();

  const bubble = addBubble('physician', typingIndicatorHtml());
  const stopTimer = startProgressTimer(bubble, provider);
  try {
    const res = await postJson('/api/chat', {
      message, provider, model, images, audio: recording, source,
    });
    const reply = await res.json();
    if (reply.error) {
      showError(bubble, 'Error: ', reply.error, reply.error_detail);
    } else {
      renderAnswer(bubble, reply, provider, model);
    }
    renderJournalOutcome(bubble, reply);
    if (reply.financial_notice) {
      addBubble('physician', escapeHtml(reply.financial_notice), 'notice-bubble');
    }
  } catch (err) {
    showError(bubble, 'Server Error: ', errorMessage(err));
  } finally {
    stopTimer();
    scrollToEnd();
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
