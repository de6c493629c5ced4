// Local mode as the patient sees it: the "Local only" badge, a selector that
// offers only the local model, dictation through the local transcription
// server (or a microphone that says why it cannot), and without the setting
// the local model offered among the others.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bodiesSentTo, startAll } from './harness.mjs';

const kFakeMicrophone = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];

// Every option of the model selector, in order.
function selectorOptions(page) {
  return page.$$eval('#model-select option', (options) => options.map((o) => ({
    value: o.value, provider: o.dataset.provider, label: o.textContent, selected: o.selected,
  })));
}

async function recordAndSend(page) {
  await page.click('#mic-button');
  await page.waitForSelector('#mic-button[aria-label="Stop and send voice recording"]');
  await page.waitForTimeout(800);  // something to record
  await page.click('#mic-button');
}

test('local mode: the badge, only the local model, and no dictation without a local server', async () => {
  const env = await startAll({
    browserArgs: kFakeMicrophone,
    corvaneEnv: {
      CORVANE_LOCAL_ONLY: '1',
      CORVANE_LOCAL_MODEL: 'medllama2',
      CORVANE_LOCAL_TRANSCRIPTION_URL: 'https://speech.example.com/v1',
    },
  });
  try {
    const { page, requested, corvane } = env;
    await page.waitForSelector('#local-badge:not([hidden])');
    assert.equal(await page.locator('#local-badge').innerText(), 'Local only');
    await page.waitForFunction(() => document.querySelectorAll('#model-select option').length === 1);
    assert.deepEqual(await selectorOptions(page), [
      { value: 'medllama2', provider: 'ollama', label: 'Local (Ollama medllama2)', selected: true },
    ]);
    assert.match(corvane.output(),
      /\[Warning\]: CORVANE_LOCAL_TRANSCRIPTION_URL does not name this computer; dictation is off in local mode\./);

    // The server elsewhere is no transcription server: the microphone says
    // so and records nothing.
    await page.click('#mic-button');
    const refusal = await page.waitForSelector('#messages .message-row.physician .error-text');
    assert.equal(await refusal.textContent(),
      'Dictation in local mode needs a local transcription server on this computer: ' +
      'set CORVANE_LOCAL_TRANSCRIPTION_URL and start Corvane again.');
    assert.equal(await page.getAttribute('#mic-button', 'aria-label'), 'Start voice recording');
    assert.equal(bodiesSentTo(requested, '/api/transcribe-openai').length, 0);

    // A typed turn names the local provider and model.
    const chat = page.waitForRequest('**/api/chat');
    await page.fill('#message-input', 'My knee hurts');
    await page.click('#send-button');
    const sent = (await chat).postDataJSON();
    assert.equal(sent.provider, 'ollama');
    assert.equal(sent.model, 'medllama2');
  } finally {
    await env.stop();
  }
});

test('local mode: a recording goes to the local transcription server without the cloud key', async () => {
  const env = await startAll({
    browserArgs: kFakeMicrophone,
    corvaneEnv: (fake) => ({
      CORVANE_LOCAL_ONLY: '1', CORVANE_LOCAL_TRANSCRIPTION_URL: `${fake.url}/local/`,
    }),
  });
  try {
    const { page, fake, requested } = env;
    await page.waitForSelector('#local-badge:not([hidden])');
    fake.transcript = ' My knee hurts since Monday ';
    const chat = page.waitForRequest('**/api/chat');
    await recordAndSend(page);
    const sent = (await chat).postDataJSON();
    assert.equal(sent.message, 'My knee hurts since Monday');
    assert.equal(sent.audio, '');
    assert.equal(sent.source, 'voice');
    assert.equal(sent.provider, 'ollama');
    assert.equal(sent.model, 'llama3');
    assert.equal(bodiesSentTo(requested, '/api/transcribe-openai').length, 1);

    const heard = fake.requests.filter((r) => r.path === '/local/audio/transcriptions');
    assert.equal(heard.length, 1);
    assert.equal(heard[0].headers.authorization, undefined);
    assert.equal(heard[0].body.includes('sk-browser-test'), false);
    assert.equal(fake.requests.filter((r) => r.path === '/v1/audio/transcriptions').length, 0);
  } finally {
    await env.stop();
  }
});

test('without local mode: no badge, and the local model among the others', async () => {
  const env = await startAll();
  try {
    const { page } = env;
    await page.waitForSelector('#model-select option[data-provider="ollama"]', { state: 'attached' });
    const options = await selectorOptions(page);
    assert.equal(options.length, 8);
    assert.deepEqual(options[0],
      { value: 'gpt-5.6-luna', provider: 'openai', label: 'Medical Assistant (OpenAI GPT-5.6 Luna)', selected: true });
    assert.deepEqual(options[7],
      { value: 'llama3', provider: 'ollama', label: 'Local (Ollama llama3)', selected: false });
    assert.equal(await page.isHidden('#local-badge'), true);
    assert.equal(await page.getAttribute('#mic-button', 'title'), 'Toggle Microphone');
  } finally {
    await env.stop();
  }
});
