// The conversation list in the sidebar: newest activity first, each with
// its title, a rename and a delete control, and "New conversation" at the
// top. Opening one shows its turns and sends new turns to it; the box keeps
// each conversation's unsent text.

import { el, errorMessage, resizeInput } from './dom.js';
import { session } from './session.js';
import {
  deleteConversation, listConversations, readConversation, renameConversation, startConversation,
} from './conversation_api.js';
import { showConversation } from './history.js';
import { loadDraft, loadOpenConversation, saveDraft, saveOpenConversation } from './drafts.js';

const kUntitled = 'New conversation';

const state = {
  conversations: [],
  // While an answer runs, the list waits: the answer belongs to the
  // conversation on screen.
  locked: false,
};

function titleOf(conversation) {
  return (conversation.title || '').trim() || kUntitled;
}

function showFailure(text) {
  el.conversationStatus.textContent = text;
  el.conversationStatus.hidden = false;
}

function clearFailure() {
  el.conversationStatus.hidden = true;
  el.conversationStatus.textContent = '';
}

function controlButton(className, label, glyph, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.title = label;
  button.setAttribute('aria-label', label);
  button.textContent = glyph;
  button.addEventListener('click', onClick);
  return button;
}

function renderList() {
  const items = state.conversations.map((conversation) => {
    const item = document.createElement('li');
    item.className = 'conversation-item';
    item.dataset.id = conversation.id;
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'conversation-open';
    open.textContent = titleOf(conversation);
    open.title = titleOf(conversation);
    if (conversation.id === session.conversationId) {
      item.classList.add('current');
      open.setAttribute('aria-current', 'true');
    }
    open.addEventListener('click', () => openConversation(conversation.id));
    item.append(
      open,
      controlButton('conversation-rename', 'Rename conversation', '\u270e',
        () => renameItem(conversation)),
      controlButton('conversation-delete', 'Delete conversation', '\u00d7',
        () => deleteItem(conversation)));
    return item;
  });
  el.conversationList.replaceChildren(...items);
  applyLock();
}

function applyLock() {
  el.newConversation.disabled = state.locked;
  for (const button of el.conversationList.querySelectorAll('button')) {
    button.disabled = state.locked;
  }
}

// Shows `conversation` and makes it the one new turns go to; the box gets
// the text last typed there.
function show(conversation) {
  session.conversationId = conversation.id;
  saveOpenConversation(conversation.id);
  showConversation(conversation);
  el.input.value = loadDraft(conversation.id);
  resizeInput();
  renderList();
}

async function openConversation(id) {
  if (state.locked || id === session.conversationId) return;
  try {
    show(await readConversation(id));
    clearFailure();
  } catch (err) {
    showFailure('Could not open the conversation: ' + errorMessage(err));
  }
}

async function newConversation() {
  if (state.locked) return;
  try {
    show(await startConversation());
    clearFailure();
  } catch (err) {
    showFailure('Could not start a conversation: ' + errorMessage(err));
    return;
  }
  await refreshConversationList();
}

async function renameItem(conversation) {
  if (state.locked) return;
  const title = prompt('Rename the conversation:', conversation.title || '');
  if (title === null || title.trim() === '') return;
  try {
    await renameConversation(conversation.id, title.trim());
    clearFailure();
  } catch (err) {
    showFailure('Could not rename the conversation: ' + errorMessage(err));
    return;
  }
  await refreshConversationList();
}

async function deleteItem(conversation) {
  if (state.locked) return;
  if (!confirm('Delete the conversation "' + titleOf(conversation) + '"? Its messages are ' +
      'removed for good; journal entries and photos stay.')) {
    return;
  }
  try {
    await deleteConversation(conversation.id);
    saveDraft(conversation.id, '');
    // The one on screen is gone: show the server's current one instead.
    if (conversation.id === session.conversationId) show(await readConversation('current'));
    clearFailure();
  } catch (err) {
    showFailure('Could not delete the conversation: ' + errorMessage(err));
  }
  await refreshConversationList();
}

// Reads the list again (after each turn: a first turn gives the title).
export async function refreshConversationList() {
  try {
    state.conversations = await listConversations();
  } catch (err) {
    showFailure('Conversations could not be listed: ' + errorMessage(err));
    return;
  }
  renderList();
}

export function lockConversations(locked) {
  state.locked = locked;
  applyLock();
}

// The conversation this tab showed before the reload; the server's current
// one when there was none or it is gone (deleted meanwhile).
async function readOpenConversation() {
  const open = loadOpenConversation();
  if (open) {
    try {
      return await readConversation(open);
    } catch (err) {
      // Gone or unreadable: fall back to the current one.
    }
  }
  return readConversation('current');
}

// At load: shows the conversation open before (or the greeting when it has
// no turns) with its unsent text, then the list.
export function startConversations() {
  el.newConversation.addEventListener('click', newConversation);
  el.input.addEventListener('input', () => saveDraft(session.conversationId, el.input.value));
  session.ready = (async () => {
    try {
      const current = await readOpenConversation();
      session.conversationId = current.id;
      saveOpenConversation(current.id);
      showConversation(current);
      if (el.input.value === '') {
        el.input.value = loadDraft(current.id);
        resizeInput();
      }
    } catch (err) {
      showFailure('Conversations are not kept: ' + errorMessage(err));
    }
  })();
  session.ready.then(refreshConversationList);
}
