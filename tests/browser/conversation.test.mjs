// The page in a real browser: typing, answers, saving, journal notes and the
// sidebar, against the real binary and a fake OpenAI service.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { bodiesSentTo, kPageUrl, startAll } from './harness.mjs';

const kGreeting =
  'Hello! I am Corvane. How can I help you today? You may type or speak in any language\n' +
  'just click the microphone to talk.';

// An answer that tries everything a hostile model could: a script, an event
// handler and a script URL, around ordinary Markdown.
const kAnswer = [
  'Your **knee** needs rest.',
  '',
  '- ice for 15 minutes',
  '- keep it raised',
  '',
  '<script>window.__corvaneInjected = "script";</script>',
  '<img src="x" onerror="window.__corvaneInjected = \'onerror\'">',
  '<a href="javascript:window.__corvaneInjected = \'href\'">tap here</a>',
  '',
  '<!-- report-title-en: knee rest advice -->',
].join('\n');

let env;
let page;

before(async () => {
  env = await startAll();
  page = env.page;
});

after(async () => {
  await env?.stop();
});

const rows = () => page.locator('#messages .message-row');
const lastPhysicianBubble = () => page.locator('#messages .message-row.physician .bubble').last();

// Sends the typed text, waits until the answer has settled, and returns the
// answer's bubble.
async function sendAndWait(text) {
  const before = await rows().count();
  await page.fill('#message-input', text);
  await page.press('#message-input', 'Enter');
  await page.waitForFunction(
    (count) => {
      const all = document.querySelectorAll('#messages .message-row');
      return all.length >= count + 2 && !all[all.length - 1].querySelector('.typing');
    },
    before,
  );
  return rows().nth(before + 1).locator('.bubble');
}

test('the greeting is shown and an empty message is not sent', async () => {
  assert.equal(await rows().count(), 1);
  assert.equal(await page.locator('#messages .bubble').first().innerText(), kGreeting);

  for (const typed of ['', '   \n\t  ']) {
    await page.fill('#message-input', typed);
    await page.click('#send-button');
    await page.press('#message-input', 'Enter');
    assert.equal(await rows().count(), 1, JSON.stringify(typed));
  }
  assert.deepEqual(bodiesSentTo(env.requested, '/api/chat'), []);
});

test('a typed message reaches the model and its answer is rendered safely', async () => {
  env.fake.chatAnswer = kAnswer;
  await page.selectOption('#model-select', 'gpt-5.6-terra');
  assert.match(await page.getAttribute('#model-select', 'class'), /\bonline\b/);

  // Shift+Enter breaks the line; Enter sends.
  await page.fill('#message-input', 'Knee hurts & <swells>');
  await page.press('#message-input', 'Shift+Enter');
  await page.type('#message-input', 'since Monday');
  assert.equal(await rows().count(), 1);
  await page.press('#message-input', 'Enter');
  await page.locator('.answer strong').waitFor();
  await page.locator('.save-row').waitFor();

  const message = 'Knee hurts & <swells>\nsince Monday';
  const patient = page.locator('#messages .message-row.patient .bubble').last();
  assert.equal(await patient.innerText(), message);
  assert.match(await patient.innerHTML(), /Knee hurts &amp; &lt;swells&gt;/);
  assert.equal(await page.inputValue('#message-input'), '');

  const [sent] = bodiesSentTo(env.requested, '/api/chat');
  const current = await (await fetch(`${kPageUrl}api/conversations/current`)).json();
  assert.deepEqual(sent, {
    message,
    provider: 'openai',
    model: 'gpt-5.6-terra',
    images: [],
    audio: '',
    source: 'user_text',
    stream: true,
    conversation_id: current.conversation.id,
  });
  const chatCall = env.requested.find((r) => r.url().endsWith('/api/chat'));
  assert.equal(chatCall.headers()['content-type'], 'application/json');

  const [upstream] = env.fake.chatRequests();
  const body = JSON.parse(upstream.body);
  assert.equal(body.model, 'gpt-5.6-terra');
  const texts = body.messages.flatMap((m) => (m.content || []).map((part) => part.text || ''));
  const user = texts.find((t) => t.includes(message));
  assert.ok(user, 'the patient text reaches the model');
  assert.match(user, /Provider: OpenAI\. Model: gpt-5\.6-terra\./);
  assert.equal(body.messages[0].role, 'system');

  const answer = page.locator('.answer').last();
  assert.equal(await answer.locator('strong').innerText(), 'knee');
  assert.equal(await answer.locator('li').count(), 2);
  assert.equal(await page.evaluate(() => window.__corvaneInjected), undefined);
  assert.equal(await page.locator('#messages script, #messages [onerror]').count(), 0);
  assert.equal(await page.locator('#messages a[href^="javascript:"]').count(), 0);
  // While the answer was sanitised, the policy may also have refused its
  // event handler: the one refusal this exchange may cause.
  const refused = env.policyViolations.splice(0);
  assert.ok(refused.every((text) => /inline event handler/.test(text)), refused.join('\n'));

  await page.screenshot({
    path: path.join(process.env.CORVANE_BUILD_DIR || '.', 'page-after-exchange.png'),
  });
});

test('Save writes the answer as a report and names the file', async () => {
  const bubble = lastPhysicianBubble();
  await bubble.locator('.save-button').click();
  const status = bubble.locator('.save-status');
  await page.waitForFunction(
    (el) => el.textContent.startsWith('Saved: ') || el.textContent.includes('fail'),
    await status.elementHandle(),
  );

  const reports = path.join(env.corvane.dataRoot, 'PatientData', 'Reports');
  const files = readdirSync(reports);
  assert.equal(files.length, 1);
  assert.equal(await status.innerText(), `Saved: ${files[0]}`);
  assert.match(files[0], /_gpt-5\.6-terra_Knee-Rest-Advice\.md$/);
  const report = readFileSync(path.join(reports, files[0]), 'utf8');
  assert.match(report, /^# Knee Rest Advice\n/);
  assert.match(report, /Your \*\*knee\*\* needs rest\./);

  // The answer as the server kept it, which is what its final event said
  // (a streamed body cannot be read back from the browser).
  const current = await (await fetch(`${kPageUrl}api/conversations/current`)).json();
  const reply = current.conversation.turns.at(-1);
  assert.equal(reply.report_title, 'Knee Rest Advice');
  assert.deepEqual(bodiesSentTo(env.requested, '/api/report/save'), [{
    response: reply.text,
    title: 'Knee Rest Advice',
    provider: 'openai',
    model: 'gpt-5.6-terra',
  }]);
});

test('journal outcomes, notices and failures are shown as replied', async () => {
  const kNotice = 'rgb(255, 159, 10)';
  const kError = 'rgb(255, 69, 58)';
  const cases = [
    { reply: { response: 'ok', journal_status: 'saved', journal_category: 'food' },
      note: 'Journal: saved to food' },
    { reply: { response: 'ok', journal_status: 'saved' }, note: 'Journal: saved' },
    { reply: { response: 'ok', journal_status: 'unavailable' },
      note: 'Journal: this entry was not saved. The conversation is unaffected.', noteColor: kNotice },
    { reply: { response: 'ok', report_title: 'X Y Z', journal_status: 'confirmation_required' },
      note: null },
    { reply: { response: 'ok', financial_notice: 'This consultation cost <b>$0.42</b>.' },
      note: null, notice: 'This consultation cost <b>$0.42</b>.' },
    { reply: { response: '', error: 'Service <i>down</i>', journal_status: 'saved',
               journal_category: 'activity' },
      note: 'Journal: saved to activity', text: 'Error: Service <i>down</i>', textColor: kError },
    { raw: 'upstream failure', text: /^Server Error: /, note: null },
  ];

  for (const c of cases) {
    const label = JSON.stringify(c.reply ?? c.raw);
    await page.route('**/api/chat', (route) => route.fulfill(c.raw
      ? { contentType: 'text/plain', body: c.raw }
      : { contentType: 'application/json', body: JSON.stringify(c.reply) }));
    const rowsBefore = await rows().count();
    const bubble = await sendAndWait(`case ${label}`);
    await page.unroute('**/api/chat');

    const notes = bubble.locator('.journal-note');
    if (c.note === null) {
      assert.equal(await notes.count(), 0, label);
    } else {
      assert.equal(await notes.innerText(), c.note, label);
      if (c.noteColor) {
        assert.equal(await notes.evaluate((n) => getComputedStyle(n).color), c.noteColor, label);
      }
    }
    if (c.text) {
      const shown = await bubble.locator('.error-text').innerText();
      if (c.text instanceof RegExp) assert.match(shown, c.text, label);
      else assert.equal(shown, c.text, label);
      if (c.textColor) {
        assert.equal(await bubble.locator('.error-text').evaluate((n) => getComputedStyle(n).color),
          c.textColor, label);
      }
    } else {
      assert.equal(await bubble.locator('.answer').innerText(), 'ok', label);
    }
    const added = (await rows().count()) - rowsBefore;
    if (c.notice) {
      assert.equal(added, 3, label);
      const notice = page.locator('#messages .notice-bubble').last();
      assert.equal(await notice.innerText(), c.notice);
      assert.equal(await notice.evaluate((n) => getComputedStyle(n).color), kNotice);
    } else {
      assert.equal(added, 2, label);
    }
  }
});

test('Diagnostic Reasoning says it is not active yet', async () => {
  await page.click('#reasoning-button');
  assert.equal(await lastPhysicianBubble().innerText(),
    'Diagnostic Reasoning\nThis experimental module is planned but not active yet.');
});

test('Deep Research sends its topic, and a blank topic sends nothing', async () => {
  for (const topic of ['   ', '  knee osteoarthritis  ']) {
    page.once('dialog', (dialog) => {
      assert.equal(dialog.message(), 'Enter topic for Deep Research:');
      dialog.accept(topic);
    });
    const sentBefore = bodiesSentTo(env.requested, '/api/chat').length;
    env.fake.chatAnswer = 'Research plan.';
    await page.click('#research-button');
    if (topic.trim() === '') {
      assert.equal(bodiesSentTo(env.requested, '/api/chat').length, sentBefore);
      continue;
    }
    await page.waitForFunction(
      () => document.querySelector('#messages .message-row:last-child .answer')?.textContent
        .trim() === 'Research plan.');
    const sent = bodiesSentTo(env.requested, '/api/chat');
    assert.equal(sent.length, sentBefore + 1);
    assert.equal(sent.at(-1).message, 'Initiate Deep Research on topic: knee osteoarthritis');
  }
});

test('a long Anthropic analysis tells every 30 seconds that it goes on', async () => {
  // A second tab on a virtual clock, so no real half-minute passes.
  const tab = await page.context().newPage();
  tab.on('request', (request) => env.requested.push(request));
  try {
    await tab.clock.install();
    await tab.goto(kPageUrl);
    await tab.selectOption('#model-select', 'claude-opus-5');
    let answer;
    const held = new Promise((resolve) => { answer = resolve; });
    await tab.route('**/api/chat', async (route) => {
      await held;
      await route.fulfill({ contentType: 'application/json', body: '{"response":"Done."}' });
    });
    await tab.fill('#message-input', 'Please review everything');
    await tab.press('#message-input', 'Enter');
    const text = tab.locator('.typing-text');
    assert.equal(await text.innerText(), 'Razora is analyzing');
    for (const seconds of [30, 60]) {
      await tab.clock.runFor(30000);
      assert.equal(await text.innerText(), `Corvane продолжает анализ… (${seconds} сек.)`);
    }
    answer();
    await tab.locator('#messages .message-row:last-child .answer').waitFor();
    assert.equal(await tab.locator('.typing').count(), 0);
    assert.equal(bodiesSentTo(env.requested, '/api/chat').at(-1).provider, 'anthropic');
  } finally {
    await tab.close();
  }
});

test('attached images are previewed, removable and sent as data URLs', async () => {
  // A 1x1 PNG, made here.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
    'base64');
  const files = ['a.png', 'b.png'].map((name) => ({ name, mimeType: 'image/png', buffer: png }));
  await page.setInputFiles('#file-input', files);
  await page.locator('#previews .preview').nth(1).waitFor();
  await page.locator('#previews .preview').first().click();
  assert.equal(await page.locator('#previews .preview').count(), 1);

  env.fake.chatAnswer = 'A clear picture.';
  await sendAndWait('What is this?');
  const sent = bodiesSentTo(env.requested, '/api/chat').at(-1);
  assert.equal(sent.images.length, 1);
  assert.equal(sent.images[0], `data:image/png;base64,${png.toString('base64')}`);
  assert.equal(await page.locator('#previews .preview').count(), 0);
  assert.equal(
    await page.locator('#messages .message-row.patient').last().locator('.bubble-images img').count(),
    1);
});

test('the page asks no host but Corvane for anything', () => {
  // Inline data (fonts, attached pictures) is no request to a host.
  const fetched = env.requested.map((r) => new URL(r.url())).filter((u) => u.protocol !== 'data:');
  assert.ok(fetched.length > 0);
  assert.deepEqual([...new Set(fetched.map((u) => u.origin))], ['http://127.0.0.1:8083']);
});

// Runs last: everything above worked under the page's own policy.
test('typing, answers, photos and saving needed nothing the security policy refuses', () => {
  assert.deepEqual(env.policyViolations, []);
});
