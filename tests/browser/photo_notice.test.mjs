// The photo notice above the composer says why an Inbox photo waits, as the
// real binary's status reports it.
import assert from 'node:assert/strict';
import { renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startAll } from './harness.mjs';

let env;

before(async () => {
  env = await startAll();
});

after(async () => {
  await env?.stop();
});

// A real JPEG, drawn by the browser.
async function drawJpeg(page) {
  const dataUrl = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 16;
    canvas.height = 16;
    const context = canvas.getContext('2d');
    context.fillStyle = '#c07060';
    context.fillRect(0, 0, 16, 16);
    return canvas.toDataURL('image/jpeg');
  });
  return Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
}

test('a photo the classifier cannot file is named in the notice with its reason', async () => {
  const { page, corvane } = env;
  assert.equal(await page.isHidden('#photo-notice'), true);

  // The fake service has no classification endpoint: every attempt fails.
  const inbox = path.join(corvane.dataRoot, 'Inbox');
  const aside = path.join(corvane.dataRoot, 'rash.jpg.part');
  writeFileSync(aside, await drawJpeg(page));
  renameSync(aside, path.join(inbox, 'rash.jpg'));

  await page.waitForFunction(async () => {
    const status = await (await fetch('/api/status')).json();
    return status.photo_intake.photos.length === 1;
  }, null, { timeout: 30000, polling: 500 });
  await page.reload();
  await page.waitForSelector('#photo-notice:not([hidden])');
  const notice = await page.textContent('#photo-notice');
  assert.match(notice, /^Inbox photos: 1 photo waits: could not be filed: /);
});
