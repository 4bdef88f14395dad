// Field Navigator search in headless Chromium over 5,000 fields of 3 examples each: the
// time from the last key of a query until the tree has settled and painted (the 200 ms
// debounce included; target 400 ms). Each run opens the page afresh, so the first search
// also builds the nodes on the way to its matches.
//
// The page is one that `analyze` wrote for a fixture capture, with its data lines
// replaced by the synthetic fields (40 protocols, nesting up to four levels).
//
// Usage: node bench/field_navigator_browser.mjs [RUNS] [TRELLISAN_BINARY]
//   (median of RUNS, default 5; the binary defaults to build/trellisan)
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] ?? 5);
const bin = resolve(process.argv[3] ?? join(root, 'build', 'trellisan'));
const FIELDS = 5000;

function jsString(text) {
  let out = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (ch === '\t') out += '\\t';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (ch === '<') out += '\\u003c';
    else if (c < 0x20) out += '\\u' + c.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

// D and T for the synthetic fields, in the shapes the page reads.
function synthetic() {
  const strings = [];
  const index = new Map();
  const put = (s) => {
    if (!index.has(s)) { index.set(s, strings.length); strings.push(s); }
    return index.get(s);
  };
  const nodes = new Map();
  const top = [];
  const nodeFor = (name) => {
    let n = nodes.get(name);
    if (n) return n;
    n = [put(name), [], []];
    nodes.set(name, n);
    const dot = name.lastIndexOf('.');
    if (dot < 0) top.push(n);
    else nodeFor(name.slice(0, dot))[2].push(n);
    return n;
  };
  const seen = new Set();
  for (let i = 0; i < FIELDS; i++) {
    const proto = i % 40, rest = Math.floor(i / 40);
    let name = `proto${proto}.f${rest % 25}`;
    if (rest >= 25) name += `.g${Math.floor(rest / 25) % 3}`;
    if (rest >= 100) name += `.h${Math.floor(rest / 100)}`;
    if (seen.has(name)) name += `.x${i}`;
    seen.add(name);
    const f = put(name), e = put('');
    const row = (raw, clean) => [put(raw), f, put('^[^:]+:\\s*(.+)$'), put('$1'), put(clean), put('LabelValueSimple'), e, e, put(raw)];
    nodeFor(name)[1].push(
      row(`Field ${i} code: Value ${i * 7} (${i % 256})`, `Value ${i * 7}`),
      row(`.... ..${i % 2}. = Flag ${i % 13}: Set`, 'Set'),
      row(`Type: entry-${i % 97} (0x${(i % 65536).toString(16).padStart(4, '0')})`, `entry-${i % 97}`));
  }
  const write = (n) => `[${n[0]},[${n[1].map((r) => `[${r.join(',')}]`).join(',')}],[${n[2].map(write).join(',')}]]`;
  return { D: `[${strings.map(jsString).join(',')}]`, T: `[${top.map(write).join(',')}]` };
}

const dir = mkdtempSync(join(tmpdir(), 'trellisan-fn-bench-'));
copyFileSync(join(root, 'tests/fixtures/captures/sip_udp_one.pcap'), join(dir, 'c.pcap'));
const made = spawnSync(bin, ['analyze', 'c.pcap', '--no-open'], {
  cwd: dir, encoding: 'utf8', env: { ...process.env, HOME: dir, TRELLISAN_NO_WELCOME: '1' },
});
if (made.status !== 0) throw new Error(`analyze failed: ${made.stderr}`);
const { D, T } = synthetic();
const page = readFileSync(join(dir, 'c_fields.html'), 'utf8')
  .replace(/\nvar D=.*;\nvar T=.*;\n/, () => `\nvar D=${D};\nvar T=${T};\n`);
writeFileSync(join(dir, 'bench.html'), page);
const url = pathToFileURL(join(dir, 'bench.html')).href;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});

// Milliseconds from the last key of `query` to the paint after the last change of the tree.
async function settle(query) {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.addInitScript(() => {
    window.__lastKey = 0;
    window.__painted = 0;
    document.addEventListener('keydown', () => { window.__lastKey = performance.now(); }, true);
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(() => {
        requestAnimationFrame(() => setTimeout(() => { window.__painted = performance.now(); }, 0));
      }).observe(document.getElementById('tree'), { subtree: true, childList: true, attributes: true });
    });
  });
  await p.goto(url, { waitUntil: 'load' });
  await p.click('#search');
  await p.keyboard.type(query, { delay: 40 });
  // Settled: nothing changed for a second.
  await p.waitForFunction(() => window.__painted > window.__lastKey && performance.now() - window.__painted > 1000,
    null, { polling: 100, timeout: 30000 });
  const [ms, shown] = await p.evaluate(() => [window.__painted - window.__lastKey,
    document.querySelectorAll('#tree .fn-node:not(.hidden)').length]);
  await context.close();
  return { ms, shown };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

console.log(`${FIELDS} fields, ${FIELDS * 3} examples, page ${(page.length / 1e6).toFixed(2)} MB`);
for (const query of ['value 34951', 'flag 7:', 'entry-42 ', 'proto3.f1']) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await settle(query));
  const ms = results.map((r) => r.ms);
  console.log(`${JSON.stringify(query).padEnd(14)} settled ${median(ms).toFixed(0).padStart(4)} ms after the last key ` +
    `(median of ${runs}; ${ms.map((m) => m.toFixed(0)).join(' ')}), ${results[0].shown} nodes shown`);
}
await browser.close();
if (!process.env.KEEP) rmSync(dir, { recursive: true, force: true }); else console.log(dir);
