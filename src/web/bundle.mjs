// Joins the page's own sources into one inline script and one inline style,
// so the served page stays a single offline document under a strict
// Content-Security-Policy (no module fetches, no eval).
//
// Scripts: an entry ES module and the modules it imports, each file once, in
// dependency order (a module after everything it imports, siblings in the
// order they are imported). Each module runs in its own function scope and
// hands its exports on as a frozen object; an import becomes a destructuring
// of that object. Only the forms our modules use are understood, and anything
// else fails the build rather than passing through:
//   import { a, b as c } from './x.js';            (relative, named)
//   export function / async function / class / const NAME
// `export let` is refused: an import here is a copy, not a live binding, so
// shared state lives in an object owned by one module. Import cycles are
// refused as well, since a module must run after everything it imports.
//
// Styles: an entry sheet whose `@import url('x.css');` lines are replaced by
// those sheets (recursively, each once, in place).
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

export class BundleError extends Error {}

// Reads a source the bundle names; it must lie inside the entry's folder.
function readSource(root, file, from) {
  const relative = path.relative(root, file);
  if (relative === '..' || relative.startsWith(`..${path.sep}`) || path.isAbsolute(relative)) {
    throw new BundleError(`${from}: ${relative} lies outside ${root}`);
  }
  if (!existsSync(file)) throw new BundleError(`${from}: ${relative} does not exist`);
  return readFileSync(file, 'utf8');
}

// The 1-based line of `offset` in `text`, for error messages.
function lineOf(text, offset) {
  return text.slice(0, offset).split('\n').length;
}

const kImport = /^import\s*\{([^}]*)\}\s*from\s*'([^']+)';[ \t]*$/gm;
const kExport = /^export\s+((?:async\s+)?function\*?|class|const)\s+([A-Za-z_$][\w$]*)/gm;
const kLeftover = /^\s*(import|export)\b|\bimport\s*\(/m;

function parseImportNames(list, where) {
  const names = [];
  for (const item of list.split(',').map((s) => s.trim()).filter(Boolean)) {
    const match = item.match(/^([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?$/);
    if (!match) throw new BundleError(`${where}: cannot read the imported name "${item}"`);
    names.push({ imported: match[1], local: match[2] || match[1] });
  }
  return names;
}

// One module: its body with `export` keywords dropped, the names it
// exports, and its imports (the statements are replaced in place later).
function parseModule(root, file, from) {
  const text = readSource(root, file, from);
  const name = path.relative(root, file);
  const imports = [];
  for (const match of text.matchAll(kImport)) {
    const where = `${name}:${lineOf(text, match.index)}`;
    const specifier = match[2];
    if (!/^\.\.?\//.test(specifier) || !specifier.endsWith('.js')) {
      throw new BundleError(`${where}: only relative './x.js' imports are bundled, not '${specifier}'`);
    }
    imports.push({
      file: path.resolve(path.dirname(file), specifier),
      names: parseImportNames(match[1], where),
      where,
    });
  }
  // Each import statement becomes a placeholder with as many line breaks,
  // so line numbers in later messages still match the file.
  let count = 0;
  let body = text.replace(kImport, (statement) => {
    const breaks = statement.split('\n').length - 1;
    imports[count].placeholder = `/*{{IMPORT:${count}}}*/` + '\n'.repeat(breaks);
    return imports[count++].placeholder;
  });
  const exports = [];
  body = body.replace(kExport, (whole, kind, exported) => {
    exports.push(exported);
    return `${kind} ${exported}`;
  });
  const leftover = body.match(kLeftover);
  if (leftover) {
    const line = lineOf(body, leftover.index + leftover[0].length);
    throw new BundleError(`${name}:${line}: unsupported import/export form (see bundle.mjs)`);
  }
  return { file, name, imports, exports, body };
}

// The variable holding a module's exports: its path as an identifier.
function moduleVariable(name) {
  return 'module_' + name.replace(/\.js$/, '').replace(/[^A-Za-z0-9]/g, '_');
}

export function bundleScript(entry) {
  const root = path.dirname(path.resolve(entry));
  const modules = new Map();  // file -> parsed module, in dependency order
  const visiting = [];

  function visit(file, from) {
    if (modules.has(file)) return;
    if (visiting.includes(file)) {
      const cycle = [...visiting.slice(visiting.indexOf(file)), file];
      throw new BundleError(`import cycle: ${cycle.map((f) => path.relative(root, f)).join(' -> ')}`);
    }
    visiting.push(file);
    const parsed = parseModule(root, file, from);
    for (const dependency of parsed.imports) visit(dependency.file, dependency.where);
    visiting.pop();
    modules.set(file, parsed);
  }
  visit(path.resolve(entry), 'bundle entry');

  const variables = new Map();
  for (const { name } of modules.values()) {
    const variable = moduleVariable(name);
    if ([...variables.values()].includes(variable)) {
      throw new BundleError(`${name}: its name collides with another module's (${variable})`);
    }
    variables.set(name, variable);
  }

  const parts = [
    "'use strict';",
    '',
    '// The page\'s own modules, bundled by build_page.mjs: each runs once, in',
    '// dependency order, in its own function scope.',
    '(() => {',
  ];
  const entryModule = modules.get(path.resolve(entry));
  for (const module of modules.values()) {
    let body = module.body;
    for (const dependency of module.imports) {
      const target = modules.get(dependency.file);
      for (const { imported } of dependency.names) {
        if (!target.exports.includes(imported)) {
          throw new BundleError(`${dependency.where}: ${target.name} does not export ${imported}`);
        }
      }
      const bindings = dependency.names
        .map(({ imported, local }) => (imported === local ? local : `${imported}: ${local}`))
        .join(', ');
      body = body.replace(dependency.placeholder,
        () => `const { ${bindings} } = ${variables.get(target.name)};`);
    }
    const isEntry = module === entryModule;
    parts.push(
      `// ---------- ${module.name} ----------`,
      isEntry ? '(() => {' : `const ${variables.get(module.name)} = (() => {`,
      body.trimEnd(),
      ...(isEntry ? [] : [`return Object.freeze({ ${module.exports.join(', ')} });`]),
      '})();',
      '',
    );
  }
  parts.push('})();');
  return parts.join('\n');
}

const kSheetImport = /^@import\s+url\('([^']+)'\)\s*;[ \t]*$/gm;

export function bundleStyles(entry) {
  const root = path.dirname(path.resolve(entry));
  const included = new Set();
  const visiting = [];

  function expand(file, from) {
    if (visiting.includes(file)) {
      const cycle = [...visiting.slice(visiting.indexOf(file)), file];
      throw new BundleError(`@import cycle: ${cycle.map((f) => path.relative(root, f)).join(' -> ')}`);
    }
    included.add(file);
    visiting.push(file);
    const text = readSource(root, file, from);
    const name = path.relative(root, file);
    const leftover = text.replace(kSheetImport, '').match(/^\s*@import\b/m);
    if (leftover) {
      const line = lineOf(text, leftover.index + leftover[0].length);
      throw new BundleError(`${name}:${line}: unsupported @import form (see bundle.mjs)`);
    }
    const sheet = text.replace(kSheetImport, (statement, href, offset) => {
      const target = path.resolve(path.dirname(file), href);
      // A sheet keeps the place where it was first imported; expand()
      // reports one that imports itself again.
      if (included.has(target) && !visiting.includes(target)) return '';
      return expand(target, `${name}:${lineOf(text, offset)}`);
    });
    visiting.pop();
    return sheet.trimEnd();
  }
  return expand(path.resolve(entry), 'bundle entry');
}
