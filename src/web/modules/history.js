// A kept conversation shown as chat bubbles: the patient's turns on the
// right, the physician's on the left (with Save under complete answers, and
// stopped or failed answers marked as such), or the greeting when it has
// no turns yet.

import { addBubble, el, escapeHtml, scrollToEnd, showError } from './dom.js';
import { renderAnswer, renderStoppedAnswer } from './answer.js';
import { renderJournalOutcome } from './journal.js';

// The greeting as the page's markup has it.
const kGreetingHtml = el.messages.innerHTML;

function showPatientTurn(turn) {
  const bubble = addBubble('patient', escapeHtml(turn.text || ''));
  const photos = Array.isArray(turn.attachments) ? turn.attachments.length : 0;
  if (photos > 0) {
    const note = document.createElement('div');
    note.className = 'turn-note';
    note.textContent = photos === 1 ? '1 photo attached' : photos + ' photos attached';
    bubble.appendChild(note);
  }
}

function showPhysicianTurn(turn) {
  const bubble = addBubble('physician', '');
  if (turn.status === 'complete') {
    renderAnswer(bubble, { response: turn.text || '', report_title: turn.report_title || '' },
      turn.provider || '', turn.model || '');
  } else if (turn.status === 'stopped') {
    renderStoppedAnswer(bubble, turn.text || '');
  } else {
    showError(bubble, 'Error: ', turn.error || 'the answer failed');
  }
  const journal = turn.journal && typeof turn.journal === 'object' ? turn.journal : {};
  renderJournalOutcome(bubble, journal);
}

export function showConversation(conversation) {
  const turns = Array.isArray(conversation.turns) ? conversation.turns : [];
  el.messages.innerHTML = turns.length > 0 ? '' : kGreetingHtml;
  for (const turn of turns) {
    if (turn.role === 'patient') showPatientTurn(turn);
    else showPhysicianTurn(turn);
  }
  scrollToEnd();
}
