// The fetch wrapper for Corvane's JSON endpoints: every call the page makes
// that changes something is a JSON POST to the same origin.

export function postJson(url, body) {
  return fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}
