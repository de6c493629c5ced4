// The photo targets on the server: listing them, the patient's Confirm or
// "Not this" on a proposed one, and an active one's timeline. Each call
// resolves to the reply's JSON or rejects with an Error saying what went
// wrong (the server's own words for a refusal).

import { postJson } from './api.js';

async function jsonOf(res) {
  const raw = await res.text();
  if (!res.ok) throw new Error(raw.trim() || 'HTTP ' + res.status);
  return JSON.parse(raw);
}

// Proposed targets first, then active ones: [{ id, type, display_name,
// anatomic_site, status, first_observed, photo_count, thumbnail_url }].
export async function listTargets() {
  const reply = await jsonOf(await fetch('/api/images/targets'));
  return Array.isArray(reply.targets) ? reply.targets : [];
}

export async function confirmTarget(id) {
  return (await jsonOf(await postJson('/api/images/targets/confirm', { target_id: id }))).target;
}

export async function rejectTarget(id) {
  return (await jsonOf(await postJson('/api/images/targets/reject', { target_id: id }))).target;
}

// { target, photos: [{ image_id, taken_at, thumbnail_url, view, quality }] }
// in time order; no photos while the target is not active.
export async function readTimeline(id) {
  return jsonOf(await fetch('/api/images/targets/' + encodeURIComponent(id) + '/timeline'));
}
