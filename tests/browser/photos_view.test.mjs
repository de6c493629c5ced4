// The Photos view on the real binary: a target the classifier proposed for
// Inbox photos is offered for confirmation, and once confirmed its photos
// appear as thumbnails in the order they were taken.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { renameSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startAll } from './harness.mjs';

let env;

before(async () => {
  env = await startAll();
  const proposal = {
    assertions: [
      { dimension: 'body_site', raw_wording: '', normalized_value: 'left forearm', confidence: 0.9 },
      { dimension: 'view', raw_wording: '', normalized_value: 'close-up', confidence: 0.8 },
      { dimension: 'target', raw_wording: 'the mole', normalized_value: 'mole', confidence: 0.7 },
    ],
  };
  env.fake.classification = {
    output: [{ content: [{ type: 'output_text', text: JSON.stringify(proposal) }] }],
  };
});

after(async () => {
  await env?.stop();
});

// A real JPEG of one colour, drawn by the browser.
async function drawJpeg(page, colour) {
  const dataUrl = await page.evaluate((fill) => {
    const canvas = document.createElement('canvas');
    canvas.width = 24;
    canvas.height = 24;
    const context = canvas.getContext('2d');
    context.fillStyle = fill;
    context.fillRect(0, 0, 24, 24);
    return canvas.toDataURL('image/jpeg');
  }, colour);
  return Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
}

// Drops a photo taken at `taken` into the Inbox whole, and returns the ID
// the store gives its content.
async function dropPhoto(page, name, colour, taken) {
  const bytes = await drawJpeg(page, colour);
  const aside = path.join(env.corvane.dataRoot, name + '.part');
  writeFileSync(aside, bytes);
  utimesSync(aside, taken, taken);
  renameSync(aside, path.join(env.corvane.dataRoot, 'Inbox', name));
  return 'sha256:' + createHash('sha256').update(bytes).digest('hex');
}

// Asks the server for the targets until `ready` holds for them; the inbox
// watcher files photos in passes a few seconds apart.
async function targetsSettle(page, ready) {
  const deadline = Date.now() + 45000;
  for (;;) {
    const targets = await page.evaluate(
      async () => (await (await fetch('/api/images/targets')).json()).targets);
    if (ready(targets)) return;
    if (Date.now() > deadline) assert.fail('targets never settled: ' + JSON.stringify(targets));
    await new Promise((resolve) => { setTimeout(resolve, 500); });
  }
}

test('a proposed target is confirmed and shows its photos in time order', async () => {
  const { page, policyViolations } = env;
  // Dropped newest first: the timeline follows when they were taken.
  const newer = await dropPhoto(page, 'forearm-2.jpg', '#b04030', new Date('2025-03-05T10:00Z'));
  const older = await dropPhoto(page, 'forearm-1.jpg', '#3040b0', new Date('2025-03-01T10:00Z'));
  await targetsSettle(page, (targets) => targets.length === 1 && targets[0].photo_count === 2);

  assert.equal(await page.isHidden('#photos-view'), true);
  await page.click('#photos-tab');
  assert.equal(await page.isHidden('main.chat'), true);
  const proposed = page.locator('.target-card.proposed');
  await proposed.waitFor();
  assert.equal(await proposed.locator('.target-name').textContent(), 'mole');
  assert.match(await proposed.locator('.target-facts').textContent(),
    /^left forearm · first seen .* · 2 photos$/);
  await page.waitForFunction(() => {
    const img = document.querySelector('.target-card.proposed img');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.equal(await page.locator('.timeline-photo').count(), 0);

  await proposed.locator('button', { hasText: 'Confirm' }).click();
  await page.waitForSelector('.target-card.active .timeline-photo >> nth=1');
  assert.equal(await page.locator('.target-card.proposed').count(), 0);
  const order = await page.$$eval('.target-card.active .timeline-photo',
    (items) => items.map((item) => item.dataset.imageId));
  assert.deepEqual(order, [older, newer]);
  // Both thumbnails are the stored pictures, drawn.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.timeline-photo img'))
    .every((img) => img.complete && img.naturalWidth > 0));

  // The patient's word is kept: the target stays active after a reload.
  await page.reload();
  // From another view too: one view shows at a time.
  await page.click('#journal-tab');
  await page.click('#photos-tab');
  await page.waitForSelector('.target-card.active .timeline-photo >> nth=1');
  assert.equal(await page.isVisible('#journal-view'), false);
  assert.equal(await page.isVisible('main.chat'), false);
  assert.equal(await page.getAttribute('#journal-tab', 'aria-pressed'), 'false');
  await page.click('.photos-back');
  assert.equal(await page.isVisible('main.chat'), true);
  assert.deepEqual(policyViolations, []);
});
