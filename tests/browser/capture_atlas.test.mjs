// The atlas page that `trellisan serve` shows at "/" for a folder of many runs, in Chromium:
// buckets loaded on opening and paged, the filter, keys, theme, and the reload when a new
// capture is rendered below the root.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SOURCE_DIR, scratch, newPage, closeBrowser, trellisan, startServe } from './harness.mjs';

after(closeBrowser);

function put(root, rel, text) {
  const path = join(root, rel);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

function session(seq, extra = {}) {
  const n = String(seq).padStart(5, '0');
  return { seq, key: `key-${n}`, mc: seq + 1, ts: 0, dur: 0, vp: `call/success/${n}.pdf`, rc: 'result-success', sk: null, ac: null, ...extra };
}

// A Navigator folder "cap" with a 60-session bucket, a small bucket of odd records and a
// bucket whose file is missing.
function navigatorTree(root) {
  put(root, 'cap/index.html', '<!DOCTYPE html><title>navigator</title>');
  put(root, 'cap/session_tree.json', JSON.stringify({
    schema: 1, input_file: 'cap.pcap', total: 64, buckets: [
      { type: 'call', result: 'failure', count: 1 },
      { type: 'call', result: 'odd', count: 3 },
      { type: 'call', result: 'success', count: 60 },
    ],
  }, null, 2));
  const sixty = [];
  for (let i = 1; i <= 60; i++) sixty.push(session(i));
  put(root, 'cap/_bucket_data/call_success.json', JSON.stringify(sixty));
  put(root, 'cap/call/success/00001.pdf', '%PDF-1.4 one');
  put(root, 'cap/_bucket_data/call_odd.json', JSON.stringify([
    session(70, { rc: 'result-late', key: '<img src=x onerror=alert(1)>', vp: 'call/odd/a #1.pdf' }),
    session(71, { rc: 'Result-Late', sk: 'too many lanes (40)' }),
    { rc: 'late' },
  ]));
  put(root, 'cap/call/odd/a #1.pdf', '%PDF-1.4 odd');
  put(root, 'other/x_viewer.html', '<!DOCTYPE html><title>viewer</title>');
}

const bucket = (result) => `li.bucket[data-label^="${result} "]`;
const sessionRows = (page, result) => page.$$eval(`${bucket(result)} > ul.bucket-sessions > li.session-link`, (ls) => ls.length);

async function openAtlas(t, root) {
  const base = await startServe(t, root);
  const page = await newPage(t);
  page.bucketRequests = [];
  page.on('request', (r) => { if (r.url().includes('/_bucket_data/')) page.bucketRequests.push(r.url()); });
  await page.goto(`${base}/`);
  return { base, page };
}

test('an empty served folder answers 404 at "/"; GET and HEAD carry one ETag', async (t) => {
  const root = scratch(t);
  const base = await startServe(t, root);
  const empty = await fetch(`${base}/`);
  assert.equal(empty.status, 404);
  assert.equal(await empty.text(), '');
  put(root, 'runs/b/b.pdf', '%PDF-1.4');
  const get = await fetch(`${base}/`);
  assert.equal(get.status, 200);
  assert.equal(get.headers.get('cache-control'), 'no-store');
  assert.match(get.headers.get('etag'), /^"qz-[0-9a-f]{16}"$/);
  assert.match(await get.text(), /1 entry/);
  const head = await fetch(`${base}/`, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers.get('etag'), get.headers.get('etag'));
  assert.equal(await head.text(), '');
});

test('a 60-session bucket opens 25 rows at a time and reopens from memory', async (t) => {
  const root = scratch(t);
  navigatorTree(root);
  const { page } = await openAtlas(t, root);
  assert.equal(await page.title(), 'Trellisan — Zarizur Ozadi');
  assert.equal(await page.textContent('#count'), '2 entries');
  assert.equal(await page.$$eval('li.session-link', (ls) => ls.length), 0);

  await page.click(`${bucket('success')} > .row`);
  await page.waitForSelector(`${bucket('success')}[data-bucket-loaded="true"]`);
  assert.equal(await sessionRows(page, 'success'), 25);
  const more = `${bucket('success')} .show-more-btn`;
  assert.equal(await page.textContent(`${more} .name`), 'show 25 more (35 remaining)');
  assert.equal(await page.textContent(`${bucket('success')} li.session-link .sseq`), '#00001');
  await page.click(more);
  assert.equal(await page.textContent(`${more} .name`), 'show 10 more (10 remaining)');
  await page.click(more);
  assert.equal(await sessionRows(page, 'success'), 60);
  assert.equal(await page.$(more), null);
  const prefixes = await page.$$eval(`${bucket('success')} li.session-link .prefix`, (ps) => ps.map((p) => p.textContent));
  assert.ok(prefixes.slice(0, 59).every((p) => p.endsWith('├── ')));
  assert.ok(prefixes[59].endsWith('└── '));
  // The bucket is the last of its type and its type the last of the leaf: four-space continuations.
  assert.equal(prefixes[0], '│' + ' '.repeat(15) + '├── ');

  // The first session opens relative to the Navigator's folder.
  const href = await page.getAttribute(`${bucket('success')} li.session-link a.row`, 'href');
  assert.equal(href, '/cap/call/success/00001.pdf');
  assert.equal(await page.evaluate(async (h) => (await fetch(h)).status, href), 200);

  await page.click(`${bucket('success')} > .row`);
  assert.equal(await page.getAttribute(bucket('success'), 'data-bucket-loaded'), 'cached');
  assert.equal(await sessionRows(page, 'success'), 0);
  await page.click(`${bucket('success')} > .row`);
  assert.equal(await page.getAttribute(bucket('success'), 'data-bucket-loaded'), 'true');
  assert.equal(await sessionRows(page, 'success'), 25);
  assert.equal(page.bucketRequests.length, 1);
  assert.deepEqual(page.errors, []);
});

test('a missing bucket file shows its status and is asked again on reopening', async (t) => {
  const root = scratch(t);
  navigatorTree(root);
  const { page } = await openAtlas(t, root);
  await page.click(`${bucket('failure')} > .row`);
  const error = `${bucket('failure')} li.session-link.error .name`;
  await page.waitForSelector(error);
  assert.equal(await page.textContent(error), 'failed to load: HTTP 404');
  assert.equal(await page.getAttribute(bucket('failure'), 'data-bucket-loaded'), 'false');
  await page.click(`${bucket('failure')} > .row`);
  assert.equal(await page.$(error), null);
  await page.click(`${bucket('failure')} > .row`);
  await page.waitForSelector(error);
  assert.equal(page.bucketRequests.length, 2);
});

test('session rows: skip reasons, outcome classes, hostile keys and odd records', async (t) => {
  const root = scratch(t);
  navigatorTree(root);
  const { page } = await openAtlas(t, root);
  await page.click(`${bucket('odd')} > .row`);
  await page.waitForSelector(`${bucket('odd')}[data-bucket-loaded="true"]`);
  const rows = await page.$$eval(`${bucket('odd')} li.session-link`, (ls) => ls.map((li) => ({
    cls: li.className, title: li.title, link: li.querySelector(':scope > a.row')?.getAttribute('href') ?? null,
    icon: li.querySelector('.icon').textContent, name: li.querySelector('.name').textContent,
    label: li.getAttribute('data-label'),
  })));
  assert.deepEqual(rows[0], {
    cls: 'session-link result-late', title: '', link: '/cap/call/odd/a%20%231.pdf', icon: '📄',
    name: '#00070 · <img src=x onerror=alert(1)> · 71 msgs', label: '70 <img src=x onerror=alert(1)> 71',
  });
  assert.equal(await page.evaluate(async (h) => (await fetch(h)).status, rows[0].link), 200);
  assert.equal(rows[1].cls, 'session-link session-skipped');
  assert.equal(rows[1].title, 'too many lanes (40)');
  assert.equal(rows[1].link, null);
  assert.equal(rows[1].icon, '⊘');
  const struck = await page.$eval(`${bucket('odd')} li.session-skipped .name`, (n) => getComputedStyle(n).textDecorationLine);
  assert.equal(struck, 'line-through');
  // Missing members fall back to 0 and empty text; "late" is not a class name.
  assert.deepEqual([rows[2].cls, rows[2].name, rows[2].icon, rows[2].link], ['session-link', '#00000 ·  · 0 msgs', '🔗', '/cap/']);
  assert.equal(await page.$('img'), null);
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, []);
});

test('the filter leaves a session row with its dimmed ancestors, or the no-matches block', async (t) => {
  const root = scratch(t);
  navigatorTree(root);
  const { page } = await openAtlas(t, root);
  await page.click(`${bucket('success')} > .row`);
  await page.waitForSelector(`${bucket('success')}[data-bucket-loaded="true"]`);
  await page.fill('#search', ' KEY-00007 ');
  await page.waitForFunction(() => document.getElementById('live-status').textContent === '1 match');
  const shown = await page.$$eval('#tree-root li', (ls) => ls.filter((li) => li.getClientRects().length > 0)
    .map((li) => ({ label: li.getAttribute('data-label'), dim: li.classList.contains('dim') })));
  assert.deepEqual(shown, [
    { label: 'cap', dim: true },
    { label: 'sessions', dim: true },
    { label: 'call 64', dim: true },
    { label: 'success 60', dim: true },
    { label: '7 key-00007 8', dim: false },
  ]);
  assert.equal(await page.$eval(`${bucket('success')} li:not([hidden]) .match`, (m) => m.textContent), 'key-00007');
  assert.equal(await page.isHidden('#empty'), true);

  await page.fill('#search', 'zzz-nothing');
  await page.waitForFunction(() => document.getElementById('live-status').textContent === '0 matches');
  assert.equal(await page.isVisible('#empty'), true);
  await page.press('#search', 'Escape');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.textContent('#live-status'), 'ready');
  assert.equal(await page.$$eval('#tree-root li[hidden], #tree-root li.dim, #tree-root .match', (ls) => ls.length), 0);
});

test('theme, expand and collapse all, and keys', async (t) => {
  const root = scratch(t);
  navigatorTree(root);
  const { page } = await openAtlas(t, root);
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme,
    document.getElementById('theme-toggle').textContent, localStorage.getItem('qz.atlas.theme')]);
  assert.deepEqual(await theme(), ['auto', '◐', null]);
  await page.click('#theme-toggle');
  assert.deepEqual(await theme(), ['dark', '☾', 'dark']);
  await page.click('#theme-toggle');
  assert.deepEqual(await theme(), ['light', '☀', 'light']);
  assert.equal(await page.getAttribute('#theme-toggle', 'title'), 'Theme: light (click to cycle)');
  await page.click('#theme-toggle');
  assert.deepEqual(await theme(), ['auto', '◐', 'auto']);

  // Expand all opens buckets without loading them; a click then closes such a bucket.
  await page.click('[data-action="expand"]');
  assert.equal(await page.textContent('#live-status'), 'expanded all');
  assert.equal(await page.getAttribute(bucket('success'), 'aria-expanded'), 'true');
  await page.click(`${bucket('success')} > .row`);
  assert.equal(await page.getAttribute(bucket('success'), 'aria-expanded'), 'false');
  assert.equal(page.bucketRequests.length, 0);
  await page.keyboard.press('c');
  assert.equal(await page.textContent('#live-status'), 'collapsed all');
  assert.equal(await page.$$eval('li.folder[aria-expanded="true"]', (ls) => ls.length), 0);
  assert.equal(await page.isVisible(`${bucket('success')} > .row`), false);

  // The first row starts selected; arrows move, Space and arrows open and close folders.
  await page.reload();
  const selected = () => page.$eval('li.selected', (li) => li.getAttribute('data-label'));
  assert.equal(await selected(), 'cap');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(), 'cap');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute('li[data-label="cap"]', 'aria-expanded'), 'false');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('li[data-label="cap"]', 'aria-expanded'), 'true');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'sessions');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'call 64');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press(' ');
  assert.equal(await page.getAttribute('li[data-label="cap"]', 'aria-expanded'), 'false');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'other');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.type('other');
  await page.waitForFunction(() => document.getElementById('live-status').textContent === '1 match');
  // Arrows and Enter act from the filter box too: Enter follows the selected link in the same tab.
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 'explore');
  await Promise.all([page.waitForURL(/\/other\/x_viewer\.html$/), page.keyboard.press('Enter')]);
  assert.deepEqual(page.errors, []);
});

test('a capture rendered below the root while the atlas is open appears by itself', async (t) => {
  const root = scratch(t);
  put(root, 'old/old.pdf', '%PDF-1.4');
  const { page } = await openAtlas(t, root);
  assert.equal(await page.textContent('#count'), '1 entry');
  // Let the poller take its first ETag, then render.
  await page.waitForTimeout(2600);
  trellisan(['generate', '--input', join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'),
    '--fxt', join(SOURCE_DIR, 'tests/fixtures/engine/sip_calls.fxt.xml'), '--output', join(root, 'runs'), '--format', 'pdf']);
  await page.waitForFunction(() => document.getElementById('count')?.textContent === '2 entries', null, { timeout: 60000 });
  assert.equal(await page.getAttribute('a.row[href="/runs/sip_call_udp/index.html"]', 'title'),
    'Session Navigator — outcome-grouped index of every session in this capture');
  assert.equal(await page.getAttribute('li.bucket', 'data-sessions-url'), '/runs/sip_call_udp/_bucket_data/call_success.json');
  assert.deepEqual(page.errors, []);
});
