// Message trace pages in headless Chromium: time to the first built card, and to a
// settled qzScrollToMessage of the last message, at 10,000 and 100,000 rows; against
// the same page loaded with its scripts removed (to its load event, and to its load
// event plus one full layout, which the scripted page pays before its first card).
//
// The pages follow the writer's markup with the embedded assets read from assets/; the
// convert command caps pages at 5,000 messages, so the large ones are built here.
// Each row: two parameters, one of five lanes to another; pages without packet trees and
// with a 7-node tree per row (the scriptless page is the same for both). The data script
// (D, M, T) is part of the scripted page's cost: "data done" is when it has run and the
// page scripts start, so first card less data done is what the page scripts take.
//
// Usage: node bench/message_trace_browser.mjs [RUNS] [ROWS,ROWS...]
//   (median of RUNS, default 5; rows default 10000,100000)
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const asset = (name) => readFileSync(join(root, 'assets', name), 'utf8');
const runs = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '10000,100000').split(',').map(Number);

function jsString(text) {
  let out = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (ch === '\t') out += '\\t';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (ch === '<') out += '\\u003c';
    else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) out += '\\u' + c.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}
const pad5 = (n) => String(n).padStart(5, '0');

function buildPage(n, withTrees, lanes = 5) {
  const strings = [];
  const index = new Map();
  const put = (s) => {
    if (!index.has(s)) { index.set(s, strings.length); strings.push(s); }
    return index.get(s);
  };
  const laneNames = Array.from({ length: lanes }, (_, i) => `10.0.0.${i + 1}`);
  const rows = [];
  for (let i = 0; i < n; i++) {
    const s = i % lanes, d = (i * 3 + 1) % lanes;
    rows.push({ id: i + 1, frame: i + 1, s, d, label: `INVITE sip:user${i}@example.com`,
      time: `2023-11-14T22:13:${String(i % 60).padStart(2, '0')}Z`,
      params: [['Call-ID', `call${i}@host`], ['CSeq', `${i} INVITE`]] });
  }
  const m = rows.map((r) => `[${r.id},${r.frame},${put(r.label)},${put(r.time)},${put(laneNames[r.s])},` +
    `${put(laneNames[r.d])},[${r.params.map(([a, b]) => `[${put(a)},${put(b)}]`).join(',')}],${withTrees ? 1 : 0},-1]`);
  const tree = (id) => `[${put('frame')},,${put(`Frame ${id}: 600 bytes`)},[[${put('frame.number')},${put(String(id))},` +
    `${put(`Frame Number: ${id}`)}]]],[${put('ip')},,${put('Internet Protocol Version 4')},[[${put('ip.src')},` +
    `${put('10.0.0.1')},${put('Source: 10.0.0.1')}]]],[${put('sip')},,${put('Session Initiation Protocol')},` +
    `[[${put('sip.Method')},${put('INVITE')},${put('Method: INVITE')}]]]`;
  const trees = withTrees ? rows.map((r) => `T[${r.id}]=[${tree(r.id)}];`).join('') : '';

  const out = [];
  out.push('<!DOCTYPE html>\n<html lang="en" data-theme="auto">\n<head>\n    <meta charset="UTF-8">\n' +
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0">\n    <title>Message Trace - bench</title>\n' +
    `    <style>${asset('theme_tokens.css')}${asset('theme_aliases.css')}</style>\n` +
    `    <style>${asset('message_trace.css')}</style>\n    <style>${asset('base.css')}${asset('masthead.css')}</style>\n` +
    `    <style>${asset('message_trace_skin.css')}</style>\n    <style>${asset('statusbar.css')}</style>\n</head>\n<body>\n` +
    '<header class="masthead compact mob-title">\n  <div class="brand">\n    <div class="kicker"><span class="dot"></span>' +
    'trellisan · explore</div>\n    <div class="callsign typewriter">Message Trace</div>\n  </div>\n  <div class="meta">\n' +
    '    <button class="theme-toggle" id="qz-theme-toggle" type="button">◐</button>\n  </div>\n</header>\n' +
    '<div class="dossier-shell">\n<aside class="dossier-pin">\n<h2>Sequence Diagram</h2>\n' +
    `<div class="sd">\n<div class="sc" style="--axes:${lanes}">\n<div class="sh"><span></span>`);
  laneNames.forEach((l, i) => out.push(`<div class="se" data-axis="${i}" title="${l}">${l}</div>`));
  out.push('</div>\n<div class="sb">\n<div class="sl"><div></div>');
  laneNames.forEach(() => out.push('<div class="sll"><div class="slln"></div></div>'));
  out.push('</div>\n<div class="sm">\n');
  rows.forEach((r, i) => out.push(`<div class="sr sr-lazy" id="s${pad5(r.id)}" data-mi="${i}" data-anchor="m${pad5(r.id)}" ` +
    `data-src-axis="${r.s}" data-dst-axis="${r.d}"><span class="sid">F${r.frame}</span></div>\n`));
  out.push('</div>\n</div>\n</div>\n</div>\n</aside>\n<div class="dossier-divider" id="dossier-divider" role="separator" ' +
    'aria-orientation="vertical" tabindex="0" aria-label="Resize panels"></div>\n<main class="dossier-flow">\n' +
    '<h2 class="dossier-flow-heading">Message Details</h2>\n');
  rows.forEach((r, i) => out.push(`<div class="mc mc-lazy" id="m${pad5(r.id)}" data-mi="${i}"></div>\n`));
  out.push('</main>\n</div>\n');
  out.push(`<script>var D=[${strings.map(jsString).join(',')}];var T={};var IS_COMBO=0;var M=[${m.join(',')}];${trees}</script>\n`);
  for (const name of ['tree_view.js', 'anchor_nav.js', 'pin_rows.js', 'message_cards.js', 'pin_height.js', 'split_divider.js',
    'theme_toggle.js']) out.push(`<script>${asset(name)}</script>\n`);
  out.push(asset('statusbar.html'), '</body>\n</html>\n');
  return out.join('');
}

const withoutScripts = (html) => html.replace(/<script>[\s\S]*?<\/script>\n/g, '');

// Records when the first card loses its placeholder class, without watching the parse,
// and when the data script has run (the first page script defines qzHydrateTree).
const firstCardProbe = () => {
  Object.defineProperty(window, 'qzHydrateTree', { configurable: true, set(v) {
    Object.defineProperty(window, 'qzHydrateTree', { value: v, writable: true, configurable: true });
    window.__scriptsStart = performance.now();
  } });
  const remove = DOMTokenList.prototype.remove;
  DOMTokenList.prototype.remove = function (...names) {
    if (window.__firstCard === undefined && names.includes('mc-lazy')) window.__firstCard = performance.now();
    return remove.apply(this, names);
  };
};
// The scriptless page: the load event, then one forced layout of the whole document.
const layoutProbe = () => {
  window.addEventListener('load', () => {
    void document.body.offsetHeight;
    document.querySelector('.dossier-flow')?.getBoundingClientRect();
    window.__laidOut = performance.now();
  });
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, url, probe, evaluate, arg) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(probe);
  await page.goto(url, { waitUntil: 'load', timeout: 300000 });
  const result = await page.evaluate(evaluate, arg);
  await context.close();
  return result;
}

const scratch = mkdtempSync(join(tmpdir(), 'trellisan-bench-trace-'));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
try {
  console.log('rows     trees  page MB  scriptless load   first card  ratio  (data done)  scroll to last  cards built');
  for (const n of sizes) {
    const bare = join(scratch, `bare_${n}.html`);
    writeFileSync(bare, withoutScripts(buildPage(n, false)));
    const loads = [];
    for (let r = 0; r < runs; r++) {
      loads.push((await measure(browser, `file://${bare}`, layoutProbe, async () => {
        while (window.__laidOut === undefined) await new Promise((res) => setTimeout(res, 5));
        return window.__laidOut;
      })));
    }
    for (const withTrees of [false, true]) {
      const html = buildPage(n, withTrees);
      const scripted = join(scratch, `trace_${n}.html`);
      writeFileSync(scripted, html);
      const first = [], data = [], scrolls = [];
      let built = 0;
      for (let r = 0; r < runs; r++) {
        const s = await measure(browser, `file://${scripted}`, firstCardProbe, async (last) => {
          const firstCard = window.__firstCard;
          const anchor = 'm' + String(last).padStart(5, '0');
          const card = document.getElementById(anchor);
          const t0 = performance.now();
          window.qzScrollToMessage(anchor);
          // Settled: the card's top has stood still for three frames.
          let prev = null, still = 0;
          while (still < 3) {
            await new Promise((res) => requestAnimationFrame(res));
            const top = card.getBoundingClientRect().top;
            still = prev !== null && Math.abs(top - prev) < 1 ? still + 1 : 0;
            prev = top;
          }
          return { firstCard, scriptsStart: window.__scriptsStart, scroll: performance.now() - t0,
            built: document.querySelectorAll('.mc:not(.mc-lazy)').length };
        }, n);
        first.push(s.firstCard); data.push(s.scriptsStart); scrolls.push(s.scroll); built = s.built;
      }
      const f = (x) => `${x.toFixed(0)} ms`;
      console.log(`${String(n).padStart(6)}  ${(withTrees ? 'yes' : 'no').padStart(5)}  ${(html.length / 1e6).toFixed(1).padStart(7)}  ` +
        `${f(median(loads)).padStart(15)}  ${f(median(first)).padStart(11)}  ${(median(first) / median(loads)).toFixed(2).padStart(5)}  ` +
        `${('(' + f(median(data)) + ')').padStart(13)}  ${f(median(scrolls)).padStart(14)}  ${String(built).padStart(11)}`);
    }
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
