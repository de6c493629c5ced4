// A dictated message through Chromium's fake microphone: transcribed first,
// then sent as text that stays marked as voice.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { bodiesSentTo, startAll } from './harness.mjs';

let env;

before(async () => {
  env = await startAll({
    browserArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  });
});

after(async () => {
  await env?.stop();
});

test('a recording is transcribed, then sent as a voice turn without audio', async () => {
  const { page, fake, requested } = env;
  fake.transcript = '  I slept badly last night  ';
  fake.chatAnswer = 'Tell me more about your sleep.';
  const mic = page.locator('#mic-button');
  const idleWidth = (await page.locator('#waveform').boundingBox()).width;

  await mic.click();
  await page.waitForSelector('#mic-button[aria-label="Stop and send voice recording"]');
  await page.waitForFunction(
    () => document.getElementById('waveform').getBoundingClientRect().width > 150);
  assert.ok((await page.locator('#waveform').boundingBox()).width > idleWidth);
  await page.waitForTimeout(1500);  // something to record
  await mic.click();

  await page.locator('.answer').waitFor();
  assert.equal(await mic.getAttribute('aria-label'), 'Start voice recording');

  // The page's calls: the transcription first, then the chat turn as text
  // (beside the photo notice's status reads and the conversation list's).
  const calls = requested
    .map((r) => new URL(r.url()).pathname)
    .filter((p) => p.startsWith('/api/') && p !== '/api/status' && !p.startsWith('/api/conversations'));
  assert.deepEqual(calls, ['/api/transcribe-openai', '/api/chat']);
  const [transcription] = bodiesSentTo(requested, '/api/transcribe-openai');
  assert.match(transcription.audio, /^data:audio\/webm(;[^,]*)?;base64,[A-Za-z0-9+/]{100,}/);
  const [sent] = bodiesSentTo(requested, '/api/chat');
  assert.match(sent.conversation_id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.deepEqual(bodiesSentTo(requested, '/api/chat'), [{
    message: 'I slept badly last night',
    provider: 'openai',
    model: 'gpt-5.6-luna',
    images: [],
    audio: '',
    source: 'voice',
    stream: true,
    conversation_id: sent.conversation_id,
  }]);

  // The fake saw the same order: the recording, then the text (offered to
  // the journal before the physician answers).
  assert.deepEqual(fake.requests.map((r) => r.path),
    ['/v1/audio/transcriptions', '/v1/chat/completions', '/v1/chat/completions']);
  assert.equal(fake.chatRequests().length, 1);

  // Only the transcript stays on screen; the "recognising" bubble is gone.
  const patient = page.locator('#messages .message-row.patient .bubble');
  assert.equal(await patient.count(), 1);
  assert.equal(await patient.innerText(), 'I slept badly last night');
});

test('a failed transcription is shown in its bubble and nothing is sent', async () => {
  const { page, requested } = env;
  const chatsBefore = bodiesSentTo(requested, '/api/chat').length;
  const cases = [
    { body: { error: 'Не удалось распознать голос через OpenAI. Запись не отправлена доктору.' },
      shown: 'Error: Не удалось распознать голос через OpenAI. Запись не отправлена доктору.' },
    { body: {}, shown: 'Error: Не удалось распознать голос через OpenAI.' },
  ];
  for (const c of cases) {
    await page.route('**/api/transcribe-openai', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify(c.body) }));
    await page.click('#mic-button');
    await page.waitForSelector('#mic-button[aria-label="Stop and send voice recording"]');
    await page.waitForTimeout(500);
    await page.click('#mic-button');
    await page.waitForFunction(
      (text) => document.querySelector('#messages .message-row:last-child .error-text')
        ?.textContent === text,
      c.shown);
    await page.unroute('**/api/transcribe-openai');
  }
  assert.equal(bodiesSentTo(requested, '/api/chat').length, chatsBefore);
});

// Runs last: everything above worked under the page's own policy.
test('dictation needed nothing the security policy refuses', () => {
  assert.deepEqual(env.policyViolations, []);
});
