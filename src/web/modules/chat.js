// The chat: sending a typed, dictated or illustrated turn to /api/chat
// (dictation is transcribed first) in the conversation on screen, the
// waiting indicator, the answer streamed piece by piece (with Stop), then
// its Save row, journal note and any cost notice.

import {
  addBubble, el, errorMessage, escapeHtml, resizeInput, scrollToEnd, showError,
} from './dom.js';
import { postJson } from './api.js';
import { StreamedAnswer } from './answer.js';
import { readEventStream } from './sse.js';
import { session } from './session.js';
import { saveDraft, saveOpenConversation } from './drafts.js';
import { lockConversations, refreshConversationList } from './conversation_list.js';
import { attachedImages, clearAttachments } from './photos.js';
import { kLocalProvider } from './local_mode.js';

const kDefaultModel = 'gpt-5.6-luna';
const kDefaultProvider = 'openai';
// The local model hears no recording: it gets the transcript like the others.
const kTranscribingProviders = new Set(['openai', 'anthropic', kLocalProvider]);
const kAnthropicTickMs = 30000;

const kMicIcon =
  '<svg class="voice-icon" viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" ' +
  'd="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 ' +
  '6 6.92V21h2v-3.08A7 7 0 0 0 19 11h-2z"/></svg>';

// ---------- Replies ----------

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

// ---------- Answers ----------

// The answer running now, if any: Stop aborts its request.
const running = {
  controller: null,
};

// Send gives way to Stop while an answer runs.
function showRunning(controller) {
  running.controller = controller;
  el.send.hidden = controller !== null;
  el.stop.hidden = controller === null;
}

function showFinancialNotice(reply) {
  if (reply.financial_notice) {
    addBubble('physician', escapeHtml(reply.financial_notice), 'notice-bubble');
  }
}

// The turn went to this conversation (the current one when the page named
// none).
function adoptConversation(reply) {
  if (typeof reply.conversation_id === 'string' && reply.conversation_id) {
    session.conversationId = reply.conversation_id;
    saveOpenConversation(reply.conversation_id);
  }
}

// A reply that is not an event stream: the whole JSON reply (or a plain
// failure, which JSON.parse refuses and the caller shows).
async function showWholeReply(res, answer) {
  const raw = await res.text();
  let reply;
  try {
    reply = JSON.parse(raw);
  } catch (err) {
    throw new Error(raw.trim() || 'HTTP ' + res.status);
  }
  answer.setJournal(reply);
  if (reply.error) answer.fail('Error: ', reply.error, reply.error_detail);
  else answer.finish(reply);
  showFinancialNotice(reply);
  adoptConversation(reply);
}

// Posts the turn and shows its answer as the events arrive: "journal",
// "delta" pieces, then "done" (the exact answer) or "error" (which replaces
// the pieces). Stop, or a failure, leaves the bubble saying so.
async function streamAnswer(turn, bubble, provider, model) {
  const answer = new StreamedAnswer(bubble, provider, model);
  const stopTimer = startProgressTimer(bubble, provider);
  const controller = new AbortController();
  showRunning(controller);
  let ended = false;
  try {
    const res = await fetch('/api/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(turn),
      signal: controller.signal,
    });
    if (!(res.headers.get('Content-Type') || '').startsWith('text/event-stream')) {
      await showWholeReply(res, answer);
      ended = true;
      return;
    }
    await readEventStream(res, ({ event, data }) => {
      if (ended) return;
      const fields = JSON.parse(data);
      if (event === 'journal') {
        answer.setJournal(fields);
      } else if (event === 'delta') {
        stopTimer();
        answer.add(fields.text);
      } else if (event === 'done' || event === 'error') {
        ended = true;
        if (event === 'done') answer.finish(fields);
        else answer.fail('Error: ', fields.error, fields.error_detail);
        showFinancialNotice(fields);
        adoptConversation(fields);
      }
    });
    if (!ended) throw new Error('the answer ended before it was complete');
  } catch (err) {
    if (ended) return;  // a Stop after the end changes nothing
    if (controller.signal.aborted) answer.stop();
    else answer.fail('Server Error: ', errorMessage(err));
  } finally {
    stopTimer();
    showRunning(null);
    scrollToEnd();
  }
}

export function stopAnswer() {
  if (running.controller) running.controller.abort();
}

// ---------- Sending ----------

// One turn at a time: while a turn is being sent or answered, the text box
// sends nothing (Send has become Stop and the text stays in the box), and a
// recording or a research topic, which exist nowhere else, waits its turn.
export async function sendMessage(overrideText, voiceData) {
  const fromBox = typeof overrideText !== 'string';
  if (session.busy && fromBox) return;
  while (session.busy) await session.idle;
  const message = fromBox ? el.input.value.trim() : overrideText;
  const recording = voiceData || '';
  if (!message && attachedImages().length === 0 && !recording) return;

  session.busy = true;
  let settle = null;
  session.idle = new Promise((resolve) => { settle = resolve; });
  el.send.disabled = true;
  lockConversations(true);
  try {
    // A turn sent while the page still reads its conversation goes there.
    await session.ready;
    await sendTurn(message, recording);
  } finally {
    session.busy = false;
    el.send.disabled = false;
    lockConversations(false);
    settle();
    refreshConversationList();
  }
}

async function sendTurn(text, voiceData) {
  let message = text;
  let recording = voiceData;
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
  const patientHtml = recording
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
  saveDraft(session.conversationId, '');
  resizeInput();
  clearAttachments();

  const turn = { message, provider, model, images, audio: recording, source, stream: true };
  if (session.conversationId) turn.conversation_id = session.conversationId;
  const bubble = addBubble('physician', typingIndicatorHtml());
  await streamAnswer(turn, bubble, provider, model);
}
