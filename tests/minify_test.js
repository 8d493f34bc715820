// SPDX-License-Identifier: GPL-3.0-or-later
// The page's shortener (web/minify.js): a shortened script prints what the script as written
// prints, the style keeps its meaning, and syntax the printer cannot take stops the build with
// the line it is on.
// Usage: node minify_test.js MINIFY TERSER
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [minify, terser] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-minify-'));
let passed = 0;
let failed = 0;

const run = (args) => spawnSync(process.execPath, args, { encoding: 'utf8' });
const shorten = (mode, text, ending) => {
  const input = path.join(work, 'in' + ending);
  const output = path.join(work, 'out' + ending);
  fs.writeFileSync(input, text);
  fs.rmSync(output, { force: true });
  const done = run([minify, terser, mode, input, output]);
  return { status: done.status, error: done.stderr, text: done.status === 0 ? fs.readFileSync(output, 'utf8') : null };
};

const check = (name, test) => {
  try {
    test();
    ++passed;
  } catch (error) {
    ++failed;
    console.log('FAILED ' + name + ': ' + error.message);
  }
};

// Scripts as the page's modules are written, in a strict function with blocks whose names are
// their own; each prints what it saw.
const scripts = {
  scopes: `(function () {
'use strict';
const seen = [];
const outer = 'outer';
{ const outer = 'block'; seen.push(outer); }
{ const outer = 'other block'; const inner = () => outer; seen.push(inner()); }
seen.push(outer);
const later = [];
for (let i = 0; i < 3; ++i) later.push(() => i);
seen.push(later.map((f) => f()).join());
seen.push(typeof undeclaredName, typeof hoisted, hoisted());
function hoisted() { return arguments.length; }
try { throw new Error('thrown'); } catch (error) { seen.push(error.message); }
outer: for (const a of [1, 2]) { for (const b of [3, 4]) { if (b === 4) continue outer; if (a === 2) break outer; seen.push(a + b); } }
console.log(JSON.stringify(seen));
})();`,
  objects: `(function () {
'use strict';
const kavrin = {};
{ const value = 2; kavrin.make = (name, count) => ({ name, count, value, ...{ 'quoted key': count * value } }); }
{ const value = 3; const { name, count: n = 9, ...rest } = kavrin.make('box', 4); console.log(name, n, value, JSON.stringify(rest)); }
const box = { get twice() { return this.once * 2; }, once: 5, ['comp' + 'uted']: 1, method() { return this.twice; } };
class Counter { constructor(start) { this.count = start; } get next() { return ++this.count; } static from(text) { return new Counter(Number(text)); } }
const counter = Counter.from('6');
console.log(box.twice, box.computed, box.method(), counter.next, counter.next, null ?? 'nothing', 0 || 'zero');
})();`,
  asynchronous: `(function () {
'use strict';
const order = [];
const wait = async (label, then) => { order.push(label); await null; order.push(then); return label.length; };
const counting = function* (n) { for (let i = 0; i < n; ++i) yield i * i; };
const text = (a, ...rest) => \`\${a}:\${rest.length}:\${\`inner \${rest.join('-')}\`}\`;
wait('first', 'after').then((length) => {
  order.push(length, [...counting(4)].join(), text(1, 2, 3), /a[/]b/.test('a/b'), '</scr' + 'ipt>'.length);
  console.log(JSON.stringify(order));
});
order.push('before');
})();`,
};

for (const [name, text] of Object.entries(scripts)) {
  check('script ' + name, () => {
    const shortened = shorten('script', text, '.js');
    assert.strictEqual(shortened.status, 0, shortened.error);
    assert.ok(shortened.text.length < text.length * 0.8, shortened.text);
    const file = path.join(work, name + '.js');
    fs.writeFileSync(file, text);
    const expected = run([file]);
    assert.strictEqual(expected.status, 0, expected.stderr);
    fs.writeFileSync(file, shortened.text);
    assert.strictEqual(run([file]).stdout, expected.stdout);
  });
}

// What the printer would get wrong or cannot print: the build stops, saying where.
const refused = [
  ['optional chaining', 'const a = 1;\nconst f = (o) => o?.a;\n', /in\.js:2: .*ChainExpression/],
  ['a private field', 'class A {\n  #p = 1;\n}\n', /in\.js:2: .*(PropertyDefinition|PrivateIdentifier)/],
  ['?? in a product', 'const a = null;\nconsole.log((a ?? 2) * 3);\n', /not the script given/],
];
for (const [name, text, said] of refused) {
  check('refused ' + name, () => {
    const shortened = shorten('script', text, '.js');
    assert.notStrictEqual(shortened.status, 0);
    assert.match(shortened.error, said);
  });
}

// The style: spaces go where they separate nothing; a space before a colon (a descendant's, before a
// pseudo-class), a string, an escape and calc()'s spaces stay.
const styles = [
  ['.a :hover , .b > .c { color : red ; margin : 0 2px ; }', '.a :hover,.b>.c{color :red;margin :0 2px}'],
  ['/* why */ p::after { content: " \\25BC  x;{}"; }\n\n  q { width: calc(100vw - 8px) !important; }',
   'p::after{content:" \\25BC  x;{}"}q{width:calc(100vw - 8px) !important}'],
  ['#Text1\\(0\\) ,\n  .x\\ y { grid-column: 1 / -1; }', '#Text1\\(0\\),.x\\ y{grid-column:1 / -1}'],
];
for (const [css, expected] of styles) {
  check('style ' + css, () => {
    const shortened = shorten('page', '<style>' + css + '</style>', '.html');
    assert.strictEqual(shortened.status, 0, shortened.error);
    assert.strictEqual(shortened.text, '<style>' + expected + '</style>');
  });
}

// A page: its plain scripts and style shortened, a script of another kind (the core's data)
// and the markup left as they are.
check('page', () => {
  const page = '<html><head><style> a { b: c; } </style>\n<script type="application/gzip" id="Core">H4sI  AA==</script>\n' +
               '</head><body><p class="x  y">Text  kept</p><script>\nconst longName = 1; // why\nwindow.kept = longName;\n' +
               '</script></body></html>';
  const shortened = shorten('page', page, '.html');
  assert.strictEqual(shortened.status, 0, shortened.error);
  assert.strictEqual(shortened.text, '<html><head><style>a{b:c}</style>\n<script type="application/gzip" id="Core">H4sI  AA==</script>\n' +
                                     '</head><body><p class="x  y">Text  kept</p><script>const longName=1;window.kept=longName;</script></body></html>');
});

fs.rmSync(work, { recursive: true, force: true });
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed === 0 ? 0 : 1);
