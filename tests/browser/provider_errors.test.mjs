// What the patient sees when a model call fails, and on a first start with
// no provider configured.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startAll } from './harness.mjs';

test('the error detail appears under the error, as text', async () => {
  const env = await startAll();
  try {
    const { page, fake } = env;
    // A provider message with markup: it must show as written, not as HTML.
    fake.chatFailure = {
      status: 401,
      body: { error: { message: 'Incorrect API key <b>provided</b>.', type: 'invalid_request_error',
        param: null, code: 'invalid_api_key' } },
    };
    assert.equal(await page.isHidden('#setup-panel'), true);
    await page.fill('#message-input', 'My knee hurts');
    await page.click('#send-button');
    const detail = await page.waitForSelector('.bubble .error-detail');
    assert.equal(await detail.textContent(),
      'OpenAI refused the API key (HTTP 401): Incorrect API key <b>provided</b>. Check OPENAI_API_KEY.');
    assert.equal(await page.locator('.bubble .error-detail b').count(), 0);
    // The detail sits in the same bubble as the error, after it.
    const error = await page.locator('.bubble:has(.error-detail) .error-text').textContent();
    assert.match(error, /^Error: /);
    assert.equal((await page.content()).includes('sk-browser-test'), false);
  } finally {
    await env.stop();
  }
});

test('with no provider configured the page lists the settings and which are set', async () => {
  const env = await startAll({ corvaneEnv: { OPENAI_API_KEY: '', ANTHROPIC_API_KEY: 'sk-ant-x' } });
  try {
    const { page } = env;
    await page.waitForSelector('#setup-panel', { state: 'attached' });
    // With an Anthropic key set the patient is configured: no panel.
    assert.equal(await page.isHidden('#setup-panel'), true);
  } finally {
    await env.stop();
  }
  const bare = await startAll({ corvaneEnv: { OPENAI_API_KEY: '' } });
  try {
    const { page } = bare;
    await page.waitForSelector('#setup-panel:not([hidden])');
    const items = await page.locator('#setup-panel li').allTextContents();
    assert.deepEqual(items, [
      'OPENAI_API_KEY: not set', 'ANTHROPIC_API_KEY: not set', 'GEMINI_API_KEY: not set',
    ]);
  } finally {
    await bare.stop();
  }
});
