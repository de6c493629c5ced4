// The kept conversations on the server: listing, starting, reading,
// renaming and deleting them. Each call resolves to the reply's JSON or
// rejects with an Error saying what went wrong.

import { postJson } from './api.js';

async function jsonOf(res) {
  const raw = await res.text();
  if (!res.ok) throw new Error(raw.trim() || 'HTTP ' + res.status);
  return JSON.parse(raw);
}

function conversationPath(id) {
  return '/api/conversations/' + encodeURIComponent(id);
}

// Newest activity first: [{ id, title, last_activity, turn_count }].
export async function listConversations() {
  const reply = await jsonOf(await fetch('/api/conversations'));
  return Array.isArray(reply.conversations) ? reply.conversations : [];
}

// A new, empty conversation; it becomes the server's current one.
export async function startConversation() {
  return (await jsonOf(await postJson('/api/conversations', '{}'))).conversation;
}

// One conversation with its turns; `id` may be 'current'.
export async function readConversation(id) {
  return (await jsonOf(await fetch(conversationPath(id)))).conversation;
}

export async function renameConversation(id, title) {
  await jsonOf(await postJson(conversationPath(id) + '/rename', { title }));
}

export async function deleteConversation(id) {
  await jsonOf(await fetch(conversationPath(id), { method: 'DELETE' }));
}
