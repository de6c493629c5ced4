// Shared set-up of the browser tests: a fake OpenAI service on loopback, the
// real corvane binary on a temporary data root pointed at it, and headless
// Chromium driven by playwright-core. Nothing here reaches past 127.0.0.1.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const kPageUrl = 'http://127.0.0.1:8083/';
const kStartLimitMs = 20000;

// Answers chat completions with `chatAnswer` and transcriptions with
// `transcript`, and keeps every request it received, in order.
// The journal's extraction request names its structured response format.
function isJournalExtraction(body) {
  return body.includes('"journal_operation_extraction"');
}

function asksToStream(body) {
  try {
    return JSON.parse(body).stream === true;
  } catch (err) {
    return false;
  }
}

// The answer in the pieces a streaming model sends: word by word, each
// with the white space after it.
function piecesOf(answer) {
  return answer.match(/\s+|\S+\s*/g) ?? [];
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// A streamed chat completion as OpenAI sends one: a chunk per piece with
// choices[0].delta.content, a finish chunk, then [DONE]; a pause between
// pieces, and a hold after `gate.after` pieces until the gate is released.
async function streamCompletion(fake, res, answer) {
  const stream = { finished: false };
  stream.closed = new Promise((resolve) => {
    res.on('close', () => resolve(stream.finished));
  });
  fake.streams.push(stream);
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const chunk = (delta, finishReason = null) => `data: ${JSON.stringify({
    id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1767225600, model: 'fake',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  })}\n\n`;
  res.write(chunk({ role: 'assistant', content: '' }));
  const gate = fake.gate;
  let sent = 0;
  for (const piece of piecesOf(answer)) {
    if (res.destroyed) return;
    res.write(chunk({ content: piece }));
    sent += 1;
    if (gate && sent === gate.after) {
      fake.gate = null;
      gate.reach(stream);
      await Promise.race([gate.released, stream.closed]);
    } else {
      await sleep(fake.pieceDelayMs);
    }
  }
  if (res.destroyed) return;
  res.write(chunk({}, 'stop'));
  res.write('data: [DONE]\n\n');
  stream.finished = true;
  res.end();
}

export async function startFakeOpenAI() {
  const fake = {
    requests: [],
    chatAnswer: 'Hello.',
    transcript: 'I slept badly last night',
    // When set, { status, body }: the physician's requests get this instead.
    chatFailure: null,
    // Streamed answers: the pause between pieces, and every answer streamed
    // so far ({ closed }: resolves to whether the fake finished it).
    pieceDelayMs: 20,
    streams: [],
    gate: null,
    // When set, the Responses reply every photo classification gets.
    classification: null,
    // The journal extraction's operations for the coming turns, one list
    // per turn (each operation as the extraction model writes it).
    journalOperations: [],
  };
  // The next streamed answer stops after `after` pieces until release();
  // `reached` resolves with that answer's stream once it holds.
  fake.holdAfter = (after) => {
    const gate = { after };
    gate.reached = new Promise((resolve) => { gate.reach = resolve; });
    gate.released = new Promise((resolve) => { gate.release = resolve; });
    fake.gate = gate;
    return gate;
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      fake.requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      let reply = null;
      if (req.url === '/v1/chat/completions' && isJournalExtraction(body)) {
        // Every chat turn is offered to the journal first; a turn is journal
        // material only when a test queued operations for it.
        const operations = fake.journalOperations.shift() ?? [];
        reply = { choices: [{ message: { role: 'assistant', content: JSON.stringify({
          language: 'en', relevant: operations.length > 0, operations, summary: '', ambiguities: [],
        }) } }] };
      } else if (req.url === '/v1/chat/completions' && fake.chatFailure) {
        res.writeHead(fake.chatFailure.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(fake.chatFailure.body));
        return;
      } else if (req.url === '/v1/chat/completions' && asksToStream(body.toString())) {
        streamCompletion(fake, res, fake.chatAnswer);
        return;
      } else if (req.url === '/v1/chat/completions') {
        reply = { choices: [{ message: { role: 'assistant', content: fake.chatAnswer } }] };
      } else if (req.url.endsWith('/audio/transcriptions')) {
        // OpenAI's, or a local server's under a base of its own.
        reply = { text: fake.transcript };
      } else if (req.url === '/v1/responses' && fake.classification) {
        reply = fake.classification;
      }
      if (reply === null) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  // The physician's requests, without the journal's extraction requests.
  fake.chatRequests = () => fake.requests.filter(
    (r) => r.path === '/v1/chat/completions' && !isJournalExtraction(r.body));
  fake.close = () => {
    fake.gate?.release();
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return fake;
}

// Starts the binary on `dirs` and resolves once it serves.
async function launchCorvane(binary, dirs, environment) {
  const child = spawn(binary, [], { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code));
  });

  // The address line comes once the port is bound; requests made after it
  // wait in the listen queue until serving starts.
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`corvane did not start:\n${output}`)), kStartLimitMs);
    const watch = () => {
      if (output.includes('Corvane Web App is running at: http://127.0.0.1:8083')) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', watch);
    exited.then((status) => {
      clearTimeout(timer);
      reject(new Error(`corvane ended with ${status} before serving:\n${output}`));
    });
    watch();
  });
  return { child, exited, output: () => output };
}

async function killCorvane(process) {
  const { child, exited } = process;
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  await exited;
}

// The real binary, with no consultation credential (so chat turns go to the
// provider directly) and every provider's address on the fake. PATH holds an
// empty folder: no xdg-open, so no desktop browser is started. `env` adds to
// or replaces the environment (an empty value leaves a setting unset).
// restart() kills it outright and starts it again on the same data root.
export async function startCorvane(fake, env = {}) {
  const binary = process.env.CORVANE_BINARY;
  if (!binary) throw new Error('CORVANE_BINARY is not set');
  const root = mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
  const dirs = { data: path.join(root, 'data'), home: path.join(root, 'home'), bin: path.join(root, 'bin') };
  for (const dir of [dirs.home, dirs.bin]) mkdirSync(dir);
  const environment = {
    CORVANE3_DATA_ROOT: dirs.data,
    HOME: dirs.home,
    PATH: dirs.bin,
    TMPDIR: root,
    TZ: 'UTC',
    OPENAI_API_KEY: 'sk-browser-test',
    OPENAI_BASE_URL: `${fake.url}/v1`,
    ANTHROPIC_BASE_URL: fake.url,
    GEMINI_BASE_URL: fake.url,
    OLLAMA_HOST: fake.url,
    ...env,
  };

  let running = null;
  try {
    running = await launchCorvane(binary, dirs, environment);
  } catch (err) {
    rmSync(root, { recursive: true, force: true });
    throw err;
  }
  return {
    dataRoot: dirs.data,
    get exited() { return running.exited; },
    output: () => running.output(),
    async restart() {
      await killCorvane(running);
      running = await launchCorvane(binary, dirs, environment);
    },
    async stop() {
      await killCorvane(running);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium with the flags that keep it off the network, on a fresh
// profile (a persistent context, which is how playwright takes the profile
// folder). `extraArgs` adds, for instance, the fake microphone.
export async function launchBrowser(extraArgs = []) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1280, height: 800 },
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        ...extraArgs,
      ],
    });
    return {
      context,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (err) {
    rmSync(profile, { recursive: true, force: true });
    throw err;
  }
}

// A page on Corvane that keeps every request it makes, and every report of
// something its Content-Security-Policy refused (the page must never need
// more than its policy allows).
export async function openPage(context) {
  const page = context.pages()[0] ?? (await context.newPage());
  const requested = [];
  const policyViolations = [];
  page.on('request', (request) => requested.push(request));
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) policyViolations.push(message.text());
  });
  await page.goto(kPageUrl);
  return { page, requested, policyViolations };
}

// The parsed bodies of the page's calls to one endpoint, in order.
export function bodiesSentTo(requested, endpoint) {
  return requested
    .filter((r) => new URL(r.url()).pathname === endpoint)
    .map((r) => r.postDataJSON());
}

// Everything one test file needs; stop() tears down what was started, in
// reverse, and so does a failure half-way through the start. `corvaneEnv`
// may be a function of the fake, for settings that name its address.
export async function startAll({ browserArgs = [], corvaneEnv = {} } = {}) {
  const stops = [];
  const stop = async () => {
    while (stops.length > 0) await stops.pop()();
  };
  try {
    const fake = await startFakeOpenAI();
    stops.push(() => fake.close());
    const corvane = await startCorvane(
      fake, typeof corvaneEnv === 'function' ? corvaneEnv(fake) : corvaneEnv);
    stops.push(() => corvane.stop());
    const browser = await launchBrowser(browserArgs);
    stops.push(() => browser.close());
    const { page, requested, policyViolations } = await openPage(browser.context);
    return { fake, corvane, page, requested, policyViolations, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}
