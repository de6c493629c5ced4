// A physician's answer in its bubble: whole (rendered Markdown and the Save
// row), stopped (what was shown, marked so), or growing piece by piece as
// the server streams it.

import { scrollToEnd, showError } from './dom.js';
import { renderMarkdown } from './markdown.js';
import { appendSaveRow } from './reports.js';
import { renderJournalOutcome } from './journal.js';

function answerBlock(markdown) {
  const answer = document.createElement('div');
  answer.className = 'answer';
  answer.innerHTML = renderMarkdown(markdown);
  return answer;
}

// `reply` carries "response" and "report_title", as the chat answers them.
export function renderAnswer(bubble, reply, provider, model) {
  bubble.replaceChildren(answerBlock(reply.response));
  appendSaveRow(bubble, reply, provider, model);
}

// The part of an answer the patient saw before stopping it: no Save row,
// since it is not the whole answer.
export function renderStoppedAnswer(bubble, text) {
  bubble.replaceChildren();
  if (text) bubble.appendChild(answerBlock(text));
  const note = document.createElement('div');
  note.className = 'stopped-note';
  note.textContent = 'Stopped';
  bubble.appendChild(note);
}

// An answer that arrives in pieces. The typing indicator stays until the
// first piece; the text so far is rendered through the same Markdown and
// sanitising path as a whole answer, at most once a frame.
export class StreamedAnswer {
  constructor(bubble, provider, model) {
    this.bubble = bubble;
    this.provider = provider;
    this.model = model;
    this.text = '';
    this.block = null;
    this.frame = 0;
    this.journal = {};
  }

  get started() {
    return this.block !== null;
  }

  setJournal(fields) {
    this.journal = fields || {};
  }

  add(piece) {
    if (typeof piece !== 'string' || piece === '') return;
    this.text += piece;
    if (!this.block) {
      this.block = answerBlock('');
      this.bubble.replaceChildren(this.block);
    }
    if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
  }

  render() {
    this.frame = 0;
    this.block.innerHTML = renderMarkdown(this.text);
    scrollToEnd();
  }

  // The end of the answer: `reply` is the whole answer as the server ends it.
  finish(reply) {
    this.cancelFrame();
    renderAnswer(this.bubble, reply, this.provider, this.model);
    renderJournalOutcome(this.bubble, this.journal);
  }

  // A failure replaces whatever pieces were shown.
  fail(prefix, text, detail) {
    this.cancelFrame();
    showError(this.bubble, prefix, text, detail);
    renderJournalOutcome(this.bubble, this.journal);
  }

  stop() {
    this.cancelFrame();
    renderStoppedAnswer(this.bubble, this.text);
    renderJournalOutcome(this.bubble, this.journal);
  }

  cancelFrame() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }
}
