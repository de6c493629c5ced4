// Server-Sent Events read from a fetch body: the event stream format as
// browsers' EventSource reads it, fed in whatever pieces the network hands
// over (a line, an event or a UTF-8 character may be split across them).

// A reader fed text; `onEvent({ event, data })` is called for each whole
// event. Only "event" and "data" matter to the page; "id", "retry" and
// comments are skipped.
export class EventStreamParser {
  constructor(onEvent) {
    this.onEvent = onEvent;
    this.buffer = '';
    this.eventName = '';
    this.data = [];
  }

  feed(text) {
    this.buffer += text;
    const breaks = /\r\n|\r|\n/g;
    let start = 0;
    for (let found = breaks.exec(this.buffer); found; found = breaks.exec(this.buffer)) {
      // A CR at the very end may be the first half of a CRLF still on its way.
      if (found[0] === '\r' && breaks.lastIndex === this.buffer.length) break;
      this.line(this.buffer.slice(start, found.index));
      start = breaks.lastIndex;
    }
    this.buffer = this.buffer.slice(start);
  }

  // The stream ended: an event without its closing blank line is dropped,
  // as EventSource does.
  end() {
    this.buffer = '';
    this.eventName = '';
    this.data = [];
  }

  line(text) {
    if (text === '') {
      this.dispatch();
      return;
    }
    if (text.startsWith(':')) return;
    const colon = text.indexOf(':');
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.eventName = value;
    else if (field === 'data') this.data.push(value);
  }

  dispatch() {
    const event = this.eventName || 'message';
    const data = this.data.join('\n');
    const any = this.data.length > 0;
    this.eventName = '';
    this.data = [];
    if (any) this.onEvent({ event, data });
  }
}

// Reads a fetch Response's body to its end, handing each event to
// `onEvent`. Rejects as the body's reader does (an abort, a network
// failure); `onEvent` may throw to stop reading.
export async function readEventStream(response, onEvent) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parser = new EventStreamParser(onEvent);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parser.feed(decoder.decode(value, { stream: true }));
    }
    parser.feed(decoder.decode());
    parser.end();
  } catch (err) {
    // Whoever stopped reading wants no more: close the connection too.
    reader.cancel().catch(() => {});
    throw err;
  } finally {
    reader.releaseLock();
  }
}
