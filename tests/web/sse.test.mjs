// The page's event stream reader, fed the server's events cut at every
// place the network could cut them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EventStreamParser, readEventStream } from '../../src/web/modules/sse.js';

function parseAll(pieces) {
  const events = [];
  const parser = new EventStreamParser((event) => events.push(event));
  for (const piece of pieces) parser.feed(piece);
  parser.end();
  return events;
}

const kStream =
  'event: journal\ndata: {}\n\n' +
  ': a comment\r\nevent: delta\r\ndata: {"text":"Hello "}\r\n\r\n' +
  'event: delta\rdata: {"text":"wörld\\n"}\r\r' +
  'data: first\ndata:second\nid: 7\nretry: 10\n\n' +
  'event: done\ndata: {"response":"Hello wörld"}\n\n';
const kEvents = [
  { event: 'journal', data: '{}' },
  { event: 'delta', data: '{"text":"Hello "}' },
  { event: 'delta', data: '{"text":"wörld\\n"}' },
  { event: 'message', data: 'first\nsecond' },
  { event: 'done', data: '{"response":"Hello wörld"}' },
];

test('events come out whole wherever the stream is cut', () => {
  assert.deepEqual(parseAll([kStream]), kEvents);
  for (let cut = 0; cut <= kStream.length; ++cut) {
    assert.deepEqual(parseAll([kStream.slice(0, cut), kStream.slice(cut)]), kEvents, `cut at ${cut}`);
  }
  assert.deepEqual(parseAll(kStream.split('')), kEvents);
});

test('an event the stream ends inside is dropped, and an empty one is no event', () => {
  assert.deepEqual(parseAll(['event: delta\ndata: {"text":"cut"}\n']), []);
  assert.deepEqual(parseAll(['event: delta\ndata: x']), []);
  assert.deepEqual(parseAll(['event: delta\n\n', 'data: y\n\n']), [{ event: 'message', data: 'y' }]);
});

test('a body read in byte pieces keeps characters split between them', async () => {
  const bytes = new TextEncoder().encode(kStream);
  for (const size of [1, 2, 3, 7]) {
    const body = new ReadableStream({
      start(controller) {
        for (let at = 0; at < bytes.length; at += size) controller.enqueue(bytes.slice(at, at + size));
        controller.close();
      },
    });
    const events = [];
    await readEventStream(new Response(body), (event) => events.push(event));
    assert.deepEqual(events, kEvents, `pieces of ${size} bytes`);
  }
});

test('a reader that stops on an event cancels the body', async () => {
  let cancelled = false;
  const body = new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('event: error\ndata: {}\n\n'));
    },
    cancel() { cancelled = true; },
  });
  await assert.rejects(readEventStream(new Response(body), () => { throw new Error('stop'); }), /stop/);
  assert.equal(cancelled, true);
});
