// The page's bundler (src/web/bundle.mjs): a module shared by several
// importers runs once and before them, imports bind to what was exported,
// and every source it cannot bundle faithfully fails the build with a
// message naming the file.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import vm from 'node:vm';
import { bundleScript, bundleStyles } from '../../src/web/bundle.mjs';

const scratch = mkdtempSync(path.join(os.tmpdir(), 'corvane-bundle-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Writes `files` (relative name -> text) into a fresh folder `page` and
// returns its path.
let fixtures = 0;
function fixture(files) {
  const root = path.join(scratch, String(fixtures++), 'page');
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), text);
  }
  return root;
}

test('a module imported from several places runs once, before its importers', () => {
  const root = fixture({
    'page.js': [
      "import { a } from './modules/a.js';",
      'import {',
      '  b,',
      '  sharedCounter as counter,',
      "} from './modules/b.js';",
      "log.push('page ' + a() + ' ' + b() + ' ' + counter.runs);",
    ].join('\n'),
    'modules/a.js': [
      "import { counter } from './shared.js';",
      "log.push('a');",
      "export function a() { return 'a' + counter.runs; }",
    ].join('\n'),
    'modules/b.js': [
      "import { counter } from './shared.js';",
      "log.push('b');",
      "export const b = () => 'b' + counter.runs;",
      'export const sharedCounter = counter;',
    ].join('\n'),
    'modules/shared.js': [
      "log.push('shared');",
      'export const counter = { runs: 0 };',
      'counter.runs += 1;',
    ].join('\n'),
  });
  const context = { log: [] };
  vm.runInNewContext(bundleScript(path.join(root, 'page.js')), context);
  assert.deepEqual(context.log, ['shared', 'a', 'b', 'page a1 b1 1']);
});

test('sources the bundler cannot carry over faithfully fail with a clear message', () => {
  const cases = [
    {
      why: 'a name the module does not export',
      files: { 'page.js': "import { missing } from './a.js';", 'a.js': 'export const there = 1;' },
      message: /^page\.js:1: a\.js does not export missing$/,
    },
    {
      why: 'a module that does not exist',
      files: { 'page.js': "\nimport { a } from './modules/gone.js';" },
      message: /^page\.js:2: modules\/gone\.js does not exist$/,
    },
    {
      why: 'an import cycle',
      files: {
        'page.js': "import { a } from './a.js';",
        'a.js': "import { b } from './b.js';\nexport const a = 1;",
        'b.js': "import { a } from './a.js';\nexport const b = 2;",
      },
      message: /^import cycle: a\.js -> b\.js -> a\.js$/,
    },
    {
      why: 'a library by package name',
      files: { 'page.js': "import { marked } from 'marked';" },
      message: /only relative/,
    },
    {
      why: 'a file outside the page folder',
      files: { 'page.js': "import { x } from '../x.js';", '../x.js': 'export const x = 1;' },
      message: /x\.js lies outside/,
    },
    {
      why: 'a default export',
      files: { 'page.js': "import { a } from './a.js';", 'a.js': 'export const a = 1;\nexport default a;' },
      message: /^a\.js:2: unsupported import\/export form/,
    },
    {
      why: 'an exported let, which importers would see as a stale copy',
      files: { 'page.js': "import { a } from './a.js';", 'a.js': 'export let a = 1;' },
      message: /^a\.js:1: unsupported import\/export form/,
    },
    {
      why: 'a dynamic import',
      files: { 'page.js': "const later = import('./a.js');" },
      message: /^page\.js:1: unsupported import\/export form/,
    },
  ];
  for (const { why, files, message } of cases) {
    const root = fixture(files);
    assert.throws(() => bundleScript(path.join(root, 'page.js')), { message }, why);
  }
});

test('style sheets land in place of their first @import, each once', () => {
  const root = fixture({
    'page.css': [
      "@import url('styles/base.css');",
      "@import url('styles/chat.css');",
      '.page {}',
    ].join('\n'),
    'styles/base.css': "@import url('colours.css');\n.base {}\n",
    'styles/colours.css': ':root {}\n',
    'styles/chat.css': "@import url('colours.css');\n.chat {}\n",
  });
  assert.equal(bundleStyles(path.join(root, 'page.css')), ':root {}\n.base {}\n\n.chat {}\n.page {}');

  const cycle = fixture({
    'page.css': "@import url('a.css');",
    'a.css': "@import url('page.css');",
  });
  assert.throws(() => bundleStyles(path.join(cycle, 'page.css')),
    { message: /^@import cycle: page\.css -> a\.css -> page\.css$/ });
  const other = fixture({ 'page.css': '@import "a.css";' });
  assert.throws(() => bundleStyles(path.join(other, 'page.css')),
    { message: /^page\.css:1: unsupported @import form/ });
});
