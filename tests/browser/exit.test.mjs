// Exit ends the process and leaves only the farewell line; a failed exit
// gives the button back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAll } from './harness.mjs';

let env;

before(async () => {
  env = await startAll();
});

after(async () => {
  await env?.stop();
});

test('a failed exit alerts and re-enables the button', async () => {
  const { page } = env;
  await page.route('**/api/exit', (route) => route.fulfill({ status: 503, body: 'Exit is unavailable' }));
  const alerted = new Promise((resolve) => {
    page.once('dialog', (dialog) => {
      resolve(dialog.message());
      dialog.dismiss();
    });
  });
  await page.click('#exit-button');
  assert.equal(await alerted, 'Exit failed.');
  await page.waitForSelector('#exit-button:not([disabled])');
  await page.unroute('**/api/exit');
});

test('Exit ends corvane with status 0 and replaces the page', async () => {
  const { page, requested, corvane } = env;
  await page.click('#exit-button');
  await page.waitForFunction(
    () => document.body.innerText.trim() === 'Corvane has exited. You can close this tab.');
  assert.equal(await page.locator('button, textarea, select, input').count(), 0);

  const exit = requested.filter((r) => new URL(r.url()).pathname === '/api/exit').at(-1);
  assert.equal(exit.method(), 'POST');
  assert.equal(exit.postData(), '{}');
  assert.equal(exit.headers()['content-type'], 'application/json');
  assert.equal(await corvane.exited, 0);
});
