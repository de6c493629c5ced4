// Streamed answers in the page: words shown while the model still writes,
// Stop, and failures that replace what was shown.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { bodiesSentTo, kPageUrl, startAll } from './harness.mjs';

let env;
let page;

before(async () => {
  env = await startAll();
  page = env.page;
});

after(async () => {
  await env?.stop();
});

const lastRow = () => page.locator('#messages .message-row').last();

// Waits until the server has kept an answer as the current conversation's
// last turn (a stopped answer is kept once the server sees the page gone).
async function keptAnswer() {
  for (;;) {
    const res = await fetch(`${kPageUrl}api/conversations/current`);
    const turns = (await res.json()).conversation.turns;
    if (turns.at(-1)?.role === 'physician') return turns.at(-1);
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
}

async function send(text) {
  await page.fill('#message-input', text);
  await page.press('#message-input', 'Enter');
}

test('the first words show while the model holds the rest, then the exact answer', async () => {
  env.fake.chatAnswer = '**Rest** the knee. Ice it twice a day.\n\n<!-- report-title-en: knee care -->';
  const gate = env.fake.holdAfter(2);
  await send('My knee is swollen');
  const stream = await gate.reached;

  // "**Rest** the " arrived: rendered as Markdown, with no Save row yet.
  // (Rows: the greeting, the patient's turn, this answer.)
  const bubble = page.locator('#messages .message-row').nth(2).locator('.bubble');
  await page.waitForFunction(
    (el) => el.querySelector('.answer')?.textContent.trim() === 'Rest the',
    await bubble.elementHandle());
  assert.equal(await bubble.locator('.answer strong').innerText(), 'Rest');
  assert.equal(await bubble.locator('.typing').count(), 0);
  assert.equal(await bubble.locator('.save-row').count(), 0);
  assert.equal(await page.isVisible('#stop-button'), true);
  assert.equal(await page.isHidden('#send-button'), true);
  // Another Enter while the answer runs sends nothing; a research topic,
  // which is nowhere else, waits for the answer to end.
  await send('second message');
  assert.equal(await page.inputValue('#message-input'), 'second message');
  page.once('dialog', (dialog) => dialog.accept('knee cartilage'));
  await page.click('#research-button');
  assert.equal(bodiesSentTo(env.requested, '/api/chat').length, 1);

  gate.release();
  assert.equal(await stream.closed, true);
  await bubble.locator('.save-row').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#messages .save-row').length === 2);
  assert.deepEqual(bodiesSentTo(env.requested, '/api/chat').map((body) => body.message),
    ['My knee is swollen', 'Initiate Deep Research on topic: knee cartilage']);
  assert.equal(await bubble.locator('.answer').innerText(), 'Rest the knee. Ice it twice a day.');
  assert.equal(await bubble.locator('.answer').innerHTML(),
    '<p><strong>Rest</strong> the knee. Ice it twice a day.</p>\n');
  assert.equal(await page.isVisible('#send-button'), true);
  assert.equal(await page.isHidden('#stop-button'), true);
});

test('Stop closes the model connection and keeps what was shown, marked stopped', async () => {
  env.fake.chatAnswer = 'Take it slowly and see a physician if it gets worse.';
  const gate = env.fake.holdAfter(3);
  await send('Should I run today?');
  const stream = await gate.reached;
  const bubble = lastRow().locator('.bubble');
  await page.waitForFunction(
    (el) => el.querySelector('.answer')?.textContent.trim() === 'Take it slowly',
    await bubble.elementHandle());

  await page.click('#stop-button');
  assert.equal(await stream.closed, false, 'the fake saw its connection closed early');
  await bubble.locator('.stopped-note').waitFor();
  assert.equal(await bubble.locator('.answer').innerText(), 'Take it slowly');
  assert.equal(await bubble.locator('.stopped-note').innerText(), 'Stopped');
  assert.equal(await bubble.locator('.save-row').count(), 0);
  assert.equal(await page.isVisible('#send-button'), true);

  // The server kept the part that was shown, as stopped.
  const turn = await keptAnswer();
  assert.equal(turn.status, 'stopped');
  assert.equal(turn.text, 'Take it slowly');
  await page.reload();
  const kept = page.locator('#messages .message-row.physician .bubble').last();
  await kept.locator('.stopped-note').waitFor();
  assert.equal(await kept.locator('.answer').innerText(), 'Take it slowly');
  assert.equal(await kept.locator('.save-row').count(), 0);
  assert.equal(await page.locator('#messages .message-row.patient .bubble').last().innerText(),
    'Should I run today?');
});

test('a failure after pieces replaces them; a stream cut short says so', async () => {
  const event = (name, data) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
  const cases = [
    { label: 'refused late',
      body: event('journal', { journal_status: 'saved', journal_category: 'activity' }) +
        event('delta', { text: 'Partial ' }) + event('delta', { text: 'answer' }) +
        event('error', { error: 'Model <b>refused</b>', error_detail: 'Try another model.' }),
      error: 'Error: Model <b>refused</b>', detail: 'Try another model.',
      note: 'Journal: saved to activity' },
    { label: 'cut short', body: event('journal', {}) + event('delta', { text: 'Half an ' }),
      error: 'Server Error: the answer ended before it was complete', detail: null, note: null },
  ];
  for (const c of cases) {
    await page.route('**/api/chat', (route) => route.fulfill({
      contentType: 'text/event-stream', body: c.body,
    }));
    await send(c.label);
    const bubble = lastRow().locator('.bubble');
    await bubble.locator('.error-text').waitFor();
    await page.unroute('**/api/chat');
    assert.equal(await bubble.locator('.error-text').innerText(), c.error, c.label);
    assert.equal(await bubble.locator('.answer').count(), 0, c.label);
    const detail = bubble.locator('.error-detail');
    if (c.detail) assert.equal(await detail.innerText(), c.detail, c.label);
    else assert.equal(await detail.count(), 0, c.label);
    const note = bubble.locator('.journal-note');
    if (c.note) assert.equal(await note.innerText(), c.note, c.label);
    else assert.equal(await note.count(), 0, c.label);
  }
});

// Runs last: everything above worked under the page's own policy.
test('streaming needed nothing the security policy refuses', () => {
  assert.deepEqual(env.policyViolations, []);
});
