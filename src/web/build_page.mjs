// Builds the served page from its template: the Markdown renderer, the HTML
// sanitiser, the chart library (uPlot) and the Inter font are inlined from
// the pinned npm packages, and the page's own styles (page.css and the
// sheets it imports) and script (page.js and its modules, bundled by
// bundle.mjs) from beside the template, so the page asks no host but Corvane
// itself for anything at run time.
//
//   node build_page.mjs <template.html> <output.html> <node_modules folder> <policy.txt>
//
// Each library keeps its own licence header. The page's Content-Security-
// Policy, which allows exactly the inline scripts and styles of this build
// by their hashes, is written beside it. Outputs are written under a
// temporary name and renamed, so a failed build never leaves half a page.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BundleError, bundleScript, bundleStyles } from './bundle.mjs';

const kFontWeights = [300, 400, 500, 600, 700];
// Latin for English, Cyrillic for the Russian status texts, Latin Extended
// for patients' names and European languages.
const kFontSubsets = ['latin', 'latin-ext', 'cyrillic'];

function fail(message) {
  process.stderr.write(`build_page: ${message}\n`);
  process.exit(1);
}

function readPackageFile(modules, pkg, file) {
  const full = path.join(modules, pkg, file);
  if (!existsSync(full)) fail(`${full} is missing; run scripts/setup (npm ci) first`);
  return readFileSync(full);
}

function packageVersion(modules, pkg) {
  return JSON.parse(readPackageFile(modules, pkg, 'package.json')).version;
}

// A library's text for an inline <script>: no source-map link (there is no
// map to fetch), and no "</script" that would end the element early.
function inlineScript(text) {
  return text
    .replace(/^\/\/# sourceMappingURL=.*$/gm, '')
    .replace(/<\/script/gi, '<\\/script')
    .trimEnd();
}

function requireHeader(name, text, pattern) {
  if (!pattern.test(text.slice(0, 600))) fail(`${name} no longer starts with its licence header`);
  return text;
}

// uPlot's minified files carry only its address and version; its licence's
// copyright line goes in front of each.
function uplotHeader(modules) {
  const pkg = 'uplot';
  const licence = readPackageFile(modules, pkg, 'LICENSE').toString();
  const copyright = licence.match(/Copyright \(c\) \d{4} Leon Sorokin/);
  if (!copyright) fail(`${pkg}: no copyright line in LICENSE`);
  return `/*! uPlot ${packageVersion(modules, pkg)} (${pkg}). ${copyright[0]}. MIT License. */`;
}

function interFontFaces(modules) {
  const pkg = '@fontsource/inter';
  const ranges = JSON.parse(readPackageFile(modules, pkg, 'unicode.json'));
  const licence = readPackageFile(modules, pkg, 'LICENSE').toString();
  const copyright = licence.match(/Copyright \d{4} The Inter Project Authors \([^)]*\)/);
  if (!copyright) fail(`${pkg}: no copyright line in LICENSE`);
  const faces = [
    `/* Inter ${packageVersion(modules, pkg)} (${pkg}). ${copyright[0]}.`,
    '   Licensed under the SIL Open Font License, Version 1.1 (https://openfontlicense.org). */',
  ];
  for (const weight of kFontWeights) {
    for (const subset of kFontSubsets) {
      if (!ranges[subset]) fail(`${pkg}: no unicode range for ${subset}`);
      const font = readPackageFile(modules, pkg, `files/inter-${subset}-${weight}-normal.woff2`);
      faces.push(
        '@font-face {',
        "  font-family: 'Inter';",
        '  font-style: normal;',
        '  font-display: swap;',
        `  font-weight: ${weight};`,
        `  src: url(data:font/woff2;base64,${font.toString('base64')}) format('woff2');`,
        `  unicode-range: ${ranges[subset]};`,
        '}',
      );
    }
  }
  return faces.join('\n');
}

// The hash source of every inline <tag> element of the page. Elements with
// attributes (a src, a nonce) would need another kind of source, so the page
// has none.
function inlineHashes(page, tag) {
  if (new RegExp(`<${tag}\\s[^>]*>`, 'i').test(page)) fail(`<${tag}> with attributes is not allowed`);
  const hashes = [];
  for (const match of page.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))) {
    const digest = createHash('sha256').update(match[1], 'utf8').digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  if (hashes.length === 0) fail(`no inline <${tag}> found`);
  return hashes.join(' ');
}

// Scripts and styles only as built; fonts inlined; pictures from Corvane
// itself or from the patient's own files; requests to Corvane only; and no
// other page may frame this one.
function securityPolicy(page) {
  return [
    "default-src 'none'",
    `script-src ${inlineHashes(page, 'script')}`,
    `style-src ${inlineHashes(page, 'style')}`,
    'font-src data:',
    "img-src 'self' data: blob:",
    "media-src 'self' data: blob:",
    "connect-src 'self'",
    "base-uri 'none'",
    "form-action 'self'",
    "frame-ancestors 'none'",
  ].join('; ');
}

function writeAtomically(file, text) {
  const temporary = `${file}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

function main() {
  const [template, output, modules, policy] = process.argv.slice(2);
  if (!template || !output || !modules || !policy) {
    fail('usage: node build_page.mjs <template.html> <output.html> <node_modules folder> <policy.txt>');
  }
  const marked = requireHeader(
    'marked',
    readPackageFile(modules, 'marked', 'lib/marked.umd.js').toString(),
    /marked v[\d.]+.*\n.*\(MIT License\)/,
  );
  const dompurify = requireHeader(
    'DOMPurify',
    readPackageFile(modules, 'dompurify', 'dist/purify.min.js').toString(),
    /@license DOMPurify [\d.]+/,
  );
  const uplotHeaderLine = uplotHeader(modules);
  const uplot = requireHeader(
    'uPlot',
    readPackageFile(modules, 'uplot', 'dist/uPlot.iife.min.js').toString(),
    /github\.com\/leeoniya\/uPlot \(v[\d.]+\)/,
  );
  const uplotCss = readPackageFile(modules, 'uplot', 'dist/uPlot.min.css').toString();
  if (/<\/style/i.test(uplotCss)) fail('uPlot.min.css: "</style" would end the inline style early');
  const sources = path.dirname(template);
  let pageCss = '';
  let pageJs = '';
  try {
    pageCss = bundleStyles(path.join(sources, 'page.css'));
    pageJs = bundleScript(path.join(sources, 'page.js'));
  } catch (err) {
    if (err instanceof BundleError) fail(err.message);
    throw err;
  }
  if (/<\/style/i.test(pageCss)) fail('page.css: "</style" would end the inline style early');
  const parts = {
    '/*{{INTER_FONT_FACES}}*/': interFontFaces(modules),
    '/*{{UPLOT_CSS}}*/': `${uplotHeaderLine}\n${uplotCss.trim()}`,
    '/*{{PAGE_CSS}}*/': pageCss,
    '/*{{MARKED_JS}}*/': inlineScript(marked),
    '/*{{DOMPURIFY_JS}}*/': inlineScript(dompurify),
    '/*{{UPLOT_JS}}*/': `${uplotHeaderLine}\n${inlineScript(uplot)}`,
    '/*{{PAGE_JS}}*/': inlineScript(pageJs),
  };

  let page = readFileSync(template, 'utf8');
  for (const [placeholder, text] of Object.entries(parts)) {
    const pieces = page.split(placeholder);
    if (pieces.length !== 2) fail(`${template}: expected ${placeholder} exactly once`);
    page = pieces.join(text);
  }

  writeAtomically(output, page);
  writeAtomically(policy, securityPolicy(page));
}

main();
