// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the page's scripts and its style smaller without changing what they do, since the
// page is downloaded whole: comments and spaces go, and the names a function or block declares
// are shortened. Properties and globals keep their names, which other scripts, the worker
// and the markup use. Parsed by Debian's acorn and printed by the AST printer and name
// mangler that emscripten ships for its own optimiser (it has no compressor, and none is
// wanted: the statements stay as written). The printed script is parsed again and must have
// the same tree, names aside, or the build stops.
// Usage: node minify.js TERSER script IN OUT    (a script)
//        node minify.js TERSER page IN OUT      (a page: its <style> and plain <script>s)
'use strict';
const fs = require('fs');
const path = require('path');

const loadAcorn = () => {
  try {
    return require('acorn');
  } catch (error) {
    // Debian's node finds its modules there itself; another node may not.
    return require(path.join('/usr/share/nodejs', 'acorn'));
  }
};
const acorn = loadAcorn();
const [terserPath, mode, input, output] = process.argv.slice(2);
const terser = require(path.resolve(terserPath));

const parse = (text) => acorn.parse(text, { ecmaVersion: 'latest', sourceType: 'script' });

// The tree as text, without places and without the names a script may choose: a property's
// name, a string and a number stay. A property's key is its name however it is written
// ({ 'a': 1 } is { a: 1 }), and a node's fields are taken in one order.
const keyed = ['Property', 'MethodDefinition', 'PropertyDefinition'];
const shape = (tree) => JSON.stringify(tree, function (key, value) {
  if (key === 'start' || key === 'end' || key === 'raw' || key === 'shorthand')
    return undefined;
  if (key === 'key' && keyed.includes(this.type) && !this.computed)
    return { key: String(value.type === 'Identifier' ? value.name : value.value) };
  if (key === 'property' && this.type === 'MemberExpression' && !this.computed)
    return { key: value.name };
  if (value !== null && typeof value === 'object' && value.type === 'Identifier')
    return { type: 'Identifier' };
  if (value !== null && typeof value === 'object' && !Array.isArray(value) && !(value instanceof RegExp))
    return Object.fromEntries(Object.keys(value).sort().map((name) => [name, value[name]]));
  return value;
});

// Syntax newer than emscripten's printer, which cannot take it: the build says where it is.
const unknown = ['ChainExpression', 'PrivateIdentifier', 'PropertyDefinition', 'StaticBlock', 'ImportExpression'];
const newer = (node) => {
  if (node === null || typeof node !== 'object')
    return null;
  if (unknown.includes(node.type))
    return node;
  for (const value of Object.values(node)) {
    const found = newer(value);
    if (found !== null)
      return found;
  }
  return null;
};

const script = (text, where) => {
  const tree = parse(text);
  const found = newer(tree);
  if (found !== null) {
    const line = text.slice(0, found.start).split('\n').length;
    throw new Error(where + ':' + line + ': emscripten\'s printer knows no ' + found.type +
                    '; write it another way, or configure with -DKAVRIN_PAGE_MINIFY=OFF');
  }
  const ast = terser.AST_Node.from_mozilla_ast(tree);
  ast.figure_out_scope();
  ast.compute_char_frequency();
  ast.mangle_names();
  const printed = ast.print_to_string({ beautify: false, ascii_only: false });
  if (shape(parse(printed)) !== shape(tree))
    throw new Error(where + ': the shortened script is not the script given (emscripten\'s printer ' +
                    'may not bracket ?? where it must)');
  if (/<\/script/i.test(printed))
    throw new Error(where + ': the shortened script holds </script');
  return printed;
};

// Comments and runs of spaces go, spaces beside { } ; , > and after a colon, and the last
// semicolon of a rule (never inside a string, and never a space before a colon, which may separate
// a selector from a pseudo-class: `.client :not(...)`).
const style = (text) => {
  let out = '';
  let space = false;
  const tightAfter = '{};,>:';
  const tightBefore = '{};,>';
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      if (close < 0)
        throw new Error('the style has a comment without an end');
      i = close + 2;
      space = true;
      continue;
    }
    if (/\s/.test(c)) {
      space = true;
      ++i;
      continue;
    }
    if (space && out !== '' && !tightAfter.includes(out[out.length - 1]) && !tightBefore.includes(c))
      out += ' ';
    space = false;
    if (c === '}' && out.endsWith(';'))
      out = out.slice(0, -1);
    if (c === '"' || c === '\'') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) {
        if (text[j] === '\n')
          throw new Error('the style has a string without an end');
        j += text[j] === '\\' ? 2 : 1;
      }
      out += text.slice(i, j + 1);
      i = j + 1;
    } else {
      out += c;
      if (c === '\\') {
        out += text[i + 1];
        ++i;
      }
      ++i;
    }
  }
  return out;
};

const page = (text) => text
  .replace(/<style>([^]*?)<\/style>/g, (all, css) => '<style>' + style(css) + '</style>')
  .replace(/<script>([^]*?)<\/script>/g, (all, js) => '<script>' + script(js, input) + '</script>');

try {
  const text = fs.readFileSync(input, 'utf8');
  fs.writeFileSync(output, mode === 'page' ? page(text) : script(text, input));
} catch (error) {
  console.error('web/minify.js: ' + error.message);
  process.exit(1);
}
