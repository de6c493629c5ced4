// What the tab keeps in the browser's localStorage so that a reload does not
// lose it: the text being typed, per conversation, and which conversation
// was open. A browser that refuses storage simply keeps neither.

const kPrefix = 'corvane.draft.';
const kOpenKey = 'corvane.open';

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

// The conversation last shown; '' when none was.
export function loadOpenConversation() {
  try {
    return localStorage.getItem(kOpenKey) || '';
  } catch (err) {
    return '';
  }
}

export function saveOpenConversation(conversationId) {
  try {
    if (conversationId) localStorage.setItem(kOpenKey, conversationId);
  } catch (err) {
    // Refused: a reload shows the latest conversation instead.
  }
}
