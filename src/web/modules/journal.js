// The journal's outcome under a reply: where the turn was saved in the
// health journal, or that it could not be saved.

export function renderJournalOutcome(bubble, reply) {
  if (!reply.journal_status) return;
  let note = null;
  if (reply.journal_status === 'saved') {
    note = document.createElement('div');
    note.className = 'journal-note';
    note.textContent = reply.journal_category
      ? 'Journal: saved to ' + reply.journal_category
      : 'Journal: saved';
  } else if (reply.journal_status === 'unavailable') {
    note = document.createElement('div');
    note.className = 'journal-note failed';
    note.textContent = 'Journal: this entry was not saved. The conversation is unaffected.';
  }
  if (note) bubble.appendChild(note);
}
