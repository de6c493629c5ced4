// What the patient was typing, kept per conversation in the browser's
// localStorage so that a reload does not lose it. A browser that refuses
// storage simply keeps no draft.

const kPrefix = 'corvane.draft.';

export function loadDraft(conversationId) {
  if (!conversationId) return '';
  try {
    return localStorage.getItem(kPrefix + conversationId) || '';
  } catch (err) {
    return '';
  }
}

export function saveDraft(conversationId, text) {
  if (!conversationId) return;
  try {
    if (text) localStorage.setItem(kPrefix + conversationId, text);
    else localStorage.removeItem(kPrefix + conversationId);
  } catch (err) {
    // Storage full or refused: the text stays in the box all the same.
  }
}
