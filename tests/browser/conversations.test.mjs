// Kept conversations in the page: history after a reload and a restart,
// the list with New conversation, switching, unsent text per conversation,
// rename and delete.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAll } from './harness.mjs';

let env;
let page;

before(async () => {
  env = await startAll();
  page = env.page;
  env.fake.pieceDelayMs = 1;
});

after(async () => {
  await env?.stop();
});

// The chat as [who, text] pairs; a physician's answer as its rendered text
// with " [Save]" or " [Stopped]" when the bubble has one.
async function shownTurns() {
  return page.locator('#messages .message-row').evaluateAll((rows) => rows.map((row) => {
    const who = row.classList.contains('patient') ? 'patient' : 'physician';
    const bubble = row.querySelector('.bubble');
    const answer = bubble.querySelector('.answer');
    let text = (answer ?? bubble).innerText.trim();
    if (bubble.querySelector('.save-row')) text += ' [Save]';
    if (bubble.querySelector('.stopped-note')) text += ' [Stopped]';
    return [who, text];
  }));
}

async function listed() {
  return page.locator('#conversation-list .conversation-item').evaluateAll((items) =>
    items.map((item) => item.querySelector('.conversation-open').textContent +
      (item.classList.contains('current') ? ' *' : '')));
}

async function sendAndWait(text, answer) {
  env.fake.chatAnswer = answer;
  const rows = await page.locator('#messages .message-row').count();
  await page.fill('#message-input', text);
  await page.press('#message-input', 'Enter');
  await page.locator('#messages .message-row').nth(rows + 1).locator('.save-row').waitFor();
}

// Reloads the page and waits until it shows the conversation and its list.
async function reload() {
  await page.reload();
  await page.locator('#conversation-list .conversation-item').first().waitFor();
}

const kGreeting = 'Hello! I am Corvane. How can I help you today? You may type or speak in any ' +
  'language\njust click the microphone to talk.';
const kFirstTurns = [
  ['patient', 'My ankle hurts after football'],
  ['physician', 'Cool it and rest it. [Save]'],
  ['patient', 'Can I walk?'],
  ['physician', 'Yes, *gently*. [Save]'],
];

test('the conversation and the unsent text survive a reload and a restart', async () => {
  await page.locator('#conversation-list .conversation-item').first().waitFor();
  assert.deepEqual(await shownTurns(), [['physician', kGreeting]]);
  assert.deepEqual(await listed(), ['New conversation *']);

  await sendAndWait('My ankle hurts after football', 'Cool it and rest it.');
  await sendAndWait('Can I walk?', 'Yes, \\*gently\\*.');
  // The list took its title from the first words once the turn was kept.
  await page.waitForFunction(() => document.querySelector('#conversation-list .conversation-open')
    ?.textContent === 'My ankle hurts after football');
  await page.fill('#message-input', 'And swimming');
  await page.press('#message-input', 'Shift+Enter');
  await page.type('#message-input', 'next week?');

  for (const restart of [false, true]) {
    if (restart) await env.corvane.restart();
    await reload();
    assert.deepEqual(await shownTurns(), kFirstTurns, restart ? 'after a restart' : 'after a reload');
    assert.equal(await page.inputValue('#message-input'), 'And swimming\nnext week?');
    assert.deepEqual(await listed(), ['My ankle hurts after football *']);
  }
  // A kept answer saves like a new one.
  const save = page.locator('#messages .message-row.physician').last();
  await save.locator('.save-button').click();
  await page.waitForFunction((el) => el.textContent.startsWith('Saved: '),
    await save.locator('.save-status').elementHandle());
});

test('New conversation starts an empty one; switching shows each one with its unsent text',
  async () => {
    await page.click('#new-conversation-button');
    await page.waitForFunction(() => document.querySelectorAll('.conversation-item').length === 2);
    assert.deepEqual(await shownTurns(), [['physician', kGreeting]]);
    assert.deepEqual(await listed(), ['New conversation *', 'My ankle hurts after football']);
    assert.equal(await page.inputValue('#message-input'), '');

    await sendAndWait('Headache since the morning', 'Drink water.');
    await page.waitForFunction(() => document.querySelector('.conversation-open')
      ?.textContent === 'Headache since the morning');
    const second = [
      ['patient', 'Headache since the morning'],
      ['physician', 'Drink water. [Save]'],
    ];
    assert.deepEqual(await listed(), ['Headache since the morning *', 'My ankle hurts after football']);
    // The new turn went to the new conversation, not the older one.
    const sent = env.requested.filter((r) => r.url().endsWith('/api/chat')).map((r) => r.postDataJSON());
    assert.notEqual(sent.at(-1).conversation_id, sent.at(0).conversation_id);
    await page.fill('#message-input', 'Is it the heat?');

    await page.click('.conversation-item:nth-child(2) .conversation-open');
    await page.waitForFunction(() => document.querySelectorAll('#messages .message-row').length === 4);
    assert.deepEqual(await shownTurns(), kFirstTurns);
    assert.equal(await page.inputValue('#message-input'), 'And swimming\nnext week?');
    assert.deepEqual(await listed(), ['Headache since the morning', 'My ankle hurts after football *']);
    // A reload shows the conversation that was open, not the latest one.
    await reload();
    assert.deepEqual(await shownTurns(), kFirstTurns);
    assert.deepEqual(await listed(), ['Headache since the morning', 'My ankle hurts after football *']);

    await page.click('.conversation-item:nth-child(1) .conversation-open');
    await page.waitForFunction(() => document.querySelectorAll('#messages .message-row').length === 2);
    assert.deepEqual(await shownTurns(), second);
    assert.equal(await page.inputValue('#message-input'), 'Is it the heat?');
  });

test('rename asks for the title; delete asks first and removes only what was confirmed',
  async () => {
    page.once('dialog', (dialog) => {
      assert.equal(dialog.type(), 'prompt');
      assert.equal(dialog.defaultValue(), 'Headache since the morning');
      dialog.accept('  Headache, June  ');
    });
    await page.click('.conversation-item:nth-child(1) .conversation-rename');
    await page.waitForFunction(() => document.querySelector('.conversation-open')
      ?.textContent === 'Headache, June');

    // Declined: nothing goes.
    page.once('dialog', (dialog) => {
      assert.equal(dialog.type(), 'confirm');
      assert.match(dialog.message(), /"My ankle hurts after football"/);
      dialog.dismiss();
    });
    await page.click('.conversation-item:nth-child(2) .conversation-delete');
    assert.deepEqual(await listed(), ['Headache, June *', 'My ankle hurts after football']);

    // Deleting the one on screen shows the server's current one instead.
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('.conversation-item:nth-child(1) .conversation-delete');
    await page.waitForFunction(() => document.querySelectorAll('.conversation-item').length === 1);
    assert.deepEqual(await listed(), ['My ankle hurts after football *']);
    assert.deepEqual(await shownTurns(), kFirstTurns);
    const res = await fetch('http://127.0.0.1:8083/api/conversations');
    assert.equal((await res.json()).conversations.length, 1);
  });

// Runs last: everything above worked under the page's own policy.
test('conversations needed nothing the security policy refuses', () => {
  assert.deepEqual(env.policyViolations, []);
});
