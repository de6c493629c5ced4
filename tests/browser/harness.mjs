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

export async function startFakeOpenAI() {
  const fake = {
    requests: [],
    chatAnswer: 'Hello.',
    transcript: 'I slept badly last night',
    // When set, { status, body }: the physician's requests get this instead.
    chatFailure: null,
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      fake.requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      let reply = null;
      if (req.url === '/v1/chat/completions' && isJournalExtraction(body)) {
        // Every chat turn is offered to the journal first; these turns are
        // not journal material.
        reply = { choices: [{ message: { role: 'assistant', content: JSON.stringify({
          language: 'en', relevant: false, operations: [], summary: '', ambiguities: [],
        }) } }] };
      } else if (req.url === '/v1/chat/completions' && fake.chatFailure) {
        res.writeHead(fake.chatFailure.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(fake.chatFailure.body));
        return;
      } else if (req.url === '/v1/chat/completions') {
        reply = { choices: [{ message: { role: 'assistant', content: fake.chatAnswer } }] };
      } else if (req.url === '/v1/audio/transcriptions') {
        reply = { text: fake.transcript };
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
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return fake;
}

// The real binary, with no consultation credential (so chat turns go to the
// provider directly) and every provider's address on the fake. PATH holds an
// empty folder: no xdg-open, so no desktop browser is started. `env` adds to
// or replaces the environment (an empty value leaves a setting unset).
export async function startCorvane(fake, env = {}) {
  const binary = process.env.CORVANE_BINARY;
  if (!binary) throw new Error('CORVANE_BINARY is not set');
  const root = mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
  const dirs = { data: path.join(root, 'data'), home: path.join(root, 'home'), bin: path.join(root, 'bin') };
  for (const dir of [dirs.home, dirs.bin]) mkdirSync(dir);

  const child = spawn(binary, [], {
    env: {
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
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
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

  return {
    dataRoot: dirs.data,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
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
// reverse, and so does a failure half-way through the start.
export async function startAll({ browserArgs = [], corvaneEnv = {} } = {}) {
  const stops = [];
  const stop = async () => {
    while (stops.length > 0) await stops.pop()();
  };
  try {
    const fake = await startFakeOpenAI();
    stops.push(() => fake.close());
    const corvane = await startCorvane(fake, corvaneEnv);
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
