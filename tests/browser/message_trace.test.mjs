// The message trace page that `convert --format html` writes, in headless Chromium:
// cards, diagram rows and packet trees built near the view and dropped far away,
// message links and history, keys, theme, divider, hostile capture texts, and arrow labels
// over the lifelines of a real capture.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, serveFolder, newPage, closeBrowser, trellisan, SOURCE_DIR } from './harness.mjs';

after(closeBrowser);

const end = (addr, extra = {}) => ({ kind: 'ip', addr, ...extra });

// One NDJSON line, members in the flow format's order.
function line(id, { frame = id, src = end('10.0.0.1'), dst = end('10.0.0.2'), label = `MSG ${id}`, params = [], remark } = {}) {
  const m = { id, timestamp: `2023-11-14T22:13:${String(id % 60).padStart(2, '0')}Z`, frame, src, dst, label, params };
  if (remark !== undefined) m.remark = remark;
  return JSON.stringify(m) + '\n';
}

// Writes flow.ndjson (and its tree sidecar), converts it to out/flow.html and serves it.
async function tracePage(t, lines, { trees } = {}) {
  const dir = scratch(t);
  const work = join(dir, 'work');
  mkdirSync(work);
  writeFileSync(join(work, 'flow.ndjson'), lines.join(''));
  if (trees) writeFileSync(join(work, 'flow.trees.ndjson'), trees.map((x) => JSON.stringify(x) + '\n').join(''));
  const r = trellisan(['convert', '--format', 'html', 'flow.ndjson', '-o', 'out'], { cwd: work });
  assert.match(r.stdout, /✅ Wrote out\/flow\.html/);
  const base = await serveFolder(t, work);
  return `${base}/out/flow.html`;
}

const node = (name, show, showname, children = []) => ({ name, show, showname, children });
const built = (page) => page.evaluate(() => document.querySelectorAll('.mc:not(.mc-lazy)').length);

test('a card shows its heading, ends, remark table, parameters and packet tree; rows draw their arrows', async (t) => {
  const url = await tracePage(t, [
    line(1, { src: end('10.0.0.1', { name: 'alice' }), dst: end('10.0.0.2', { name: 'bob' }), label: 'INVITE sip:bob' }),
    line(2, { src: end('10.0.0.2', { name: 'bob' }), dst: end('10.0.0.1', { name: 'alice' }), label: '200 OK',
      params: [['Call-ID', 'abc@host'], ['CSeq', '1 INVITE']],
      remark: 'Answer **late**\n\n| field | value |\n|---|---|\n| delay | 3 s |' }),
    line(3, { src: end('10.0.0.2', { name: 'bob' }), dst: end('10.0.0.2', { name: 'bob' }), label: 'tick' }),
  ], {
    trees: [{ frame: 2, tree: [
      node('frame', '', 'Frame 2: 600 bytes', [node('frame.number', '2', 'Frame Number: 2')]),
      node('sip', '', 'Session Initiation Protocol', [node('sip.Status-Code', '200', 'Status-Code: 200')]),
    ] }],
  });
  const page = await newPage(t, { viewport: { width: 1400, height: 900 }, permissions: ['clipboard-read', 'clipboard-write'] });
  await page.goto(url);
  await page.waitForSelector('#m00002:not(.mc-lazy)');

  assert.equal(await page.textContent('#m00002 .mh h3'), '[00002] Frame 2 — 200 OK');
  const meta = await page.$$eval('#m00002 .mm .mi .vl', (els) => els.map((e) => e.textContent));
  assert.equal(meta[0], '⏱️ 2023-11-14T22:13:02Z');
  assert.equal(meta[1], 'bob ➜ alice');
  assert.equal(await page.textContent('#m00002 .rs-remark h4'), '💡 Remark');
  assert.equal(await page.textContent('#m00002 .rmk-body strong'), 'late');
  assert.deepEqual(await page.$$eval('#m00002 .rmk-body table td', (els) => els.map((e) => e.textContent)), ['delay', '3 s']);
  assert.deepEqual(await page.$$eval('#m00002 table.pt tr', (rows) => rows.map((r) => r.textContent)),
    ['AttributeValue', 'Call-IDabc@host', 'CSeq1 INVITE']);

  // The tree: closed branches; a click opens one and builds its children, "c" closes all.
  assert.equal(await page.textContent('#m00002 .rs:last-child > h4'), 'Complete Packet Tree');
  const heads = await page.$$eval('#m00002 .tc > .tn > .th', (els) => els.map((e) => e.textContent));
  assert.deepEqual(heads, ['▶frame: Frame 2: 600 bytes', '▶sip: Session Initiation Protocol']);
  assert.equal(await page.$('#m00002 .tc .tl'), null);
  await page.click('#m00002 .tc > .tn:nth-child(2) > .th .tt');
  assert.equal(await page.textContent('#m00002 .tc > .tn.open .tl'), 'sip.Status-Code\u00a0:\u00a0Status-Code: 200');
  assert.ok(await page.isVisible('#m00002 .tc > .tn.open .tl'));
  // A click on a field name copies it, and says so in its place for a moment.
  assert.equal(await page.$eval('#m00002 .tn.open .tl .tk', (name) => { name.click(); return name.textContent; }), 'copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sip.Status-Code');
  await page.waitForFunction(() => document.querySelector('#m00002 .tn.open .tl .tk').textContent === 'sip.Status-Code');
  await page.keyboard.press('c');
  assert.equal(await page.$('#m00002 .tn.open'), null);
  // Messages without a tree have no tree section.
  assert.equal(await page.$('#m00001 .tc'), null);

  // Rows: right and left arrows between lanes 0 and 1, a self-message on lane 1.
  await page.waitForSelector('#s00003[data-h="1"]');
  const rows = await page.$$eval('.sr', (els) => els.map((r) => ({
    cls: r.className, label: r.querySelector('.slb')?.textContent, href: r.querySelector('.slb')?.getAttribute('href'),
    arrow: r.querySelector('.sa')?.className, column: (r.querySelector('.sa') || r.querySelector('.ssa'))?.style.gridColumn,
    self: !!r.querySelector('.ssa .ssl + .ssd + .ssb'),
  })));
  assert.deepEqual(rows, [
    { cls: 'sr', label: 'INVITE sip:bob', href: '#m00001', arrow: 'sa ar', column: '3 / 5', self: false },
    { cls: 'sr', label: '200 OK', href: '#m00002', arrow: 'sa al', column: '3 / 5', self: false },
    { cls: 'sr', label: 'tick', href: '#m00003', arrow: undefined, column: '5 / 6', self: true },
  ]);
  // Hovering a row lights its lanes' header cells.
  await page.hover('#s00002 .sid');
  assert.deepEqual(await page.$$eval('.se.axis-hot', (els) => els.map((e) => e.textContent)), ['alice', 'bob']);
  await page.hover('#s00003 .sid');
  assert.deepEqual(await page.$$eval('.se.axis-hot', (els) => els.map((e) => e.textContent)), ['bob']);
  assert.deepEqual(page.errors, []);
});

test('a 5000-card page opens at its anchor, builds only near the view, and rows lead to cards with history', async (t) => {
  const lines = [];
  for (let i = 1; i <= 5000; i++) lines.push(line(i, { params: [['n', String(i)]] }));
  const url = await tracePage(t, lines);
  const page = await newPage(t, { viewport: { width: 1400, height: 900 } });
  await page.goto(`${url}#m04000`);
  await page.waitForFunction(() => {
    const card = document.getElementById('m04000');
    return !card.classList.contains('mc-lazy') && Math.abs(card.getBoundingClientRect().top) < 2;
  });
  await page.waitForTimeout(200);
  const n = await built(page);
  assert.ok(n > 5 && n < 1000, `${n} cards built`);
  assert.equal(await page.textContent('#m04000 h3'), '[04000] Frame 4000 — MSG 4000');
  assert.ok(await page.$eval('#m00001', (c) => c.classList.contains('mc-lazy') && c.childNodes.length === 0));

  // Rows: built near the pane's view only; scrolling the pane far away drops them.
  await page.waitForSelector('#s00001[data-h="1"]');
  assert.equal(await page.$('#s04000[data-h]'), null);
  await page.$eval('.dossier-pin', (pin) => {
    pin.scrollTop += document.getElementById('s04000').getBoundingClientRect().top - pin.getBoundingClientRect().top - 200;
  });
  await page.waitForSelector('#s04000[data-h="1"]');
  await page.waitForFunction(() => !document.getElementById('s00001').hasAttribute('data-h'));
  assert.deepEqual(await page.$eval('#s00001', (r) => [r.className, r.innerHTML]), ['sr sr-lazy', '<span class="sid">F1</span>']);

  // A row click scrolls its card to the top and pushes the anchor; Back returns.
  const before = await page.evaluate(() => history.length);
  await page.click('#s04003 .sid');
  await page.waitForFunction(() => Math.abs(document.getElementById('m04003').getBoundingClientRect().top) < 2
    && !document.getElementById('m04003').classList.contains('mc-lazy'));
  assert.equal(await page.evaluate(() => location.hash), '#m04003');
  assert.equal(await page.evaluate(() => history.length), before + 1);
  // The label link inside a row does the same.
  await page.click('#s04006 .slb');
  await page.waitForFunction(() => Math.abs(document.getElementById('m04006').getBoundingClientRect().top) < 2);
  assert.equal(await page.evaluate(() => location.hash), '#m04006');
  await page.goBack();
  await page.waitForFunction(() => location.hash === '#m04003'
    && Math.abs(document.getElementById('m04003').getBoundingClientRect().top) < 2);

  // Far from the anchor, the cards there are emptied again.
  assert.equal(await page.evaluate(() => window.qzScrollToMessage('10')), true);
  await page.waitForFunction(() => Math.abs(document.getElementById('m00010').getBoundingClientRect().top) < 2);
  await page.waitForFunction(() => document.getElementById('m04000').classList.contains('mc-lazy'));
  assert.equal(await page.evaluate(() => window.qzScrollToMessage('m99999x')), false);

  // Keys: G to the bottom (the last card built), g back to the top.
  await page.keyboard.press('G');
  await page.waitForFunction(() => !document.getElementById('m05000').classList.contains('mc-lazy')
    && innerHeight + scrollY >= document.documentElement.scrollHeight - 2, null, { timeout: 60000 });
  const pin = await page.$eval('.dossier-pin', (p) => p.scrollHeight - p.clientHeight - p.scrollTop);
  assert.ok(pin < 2, `diagram pane ${pin}px above its bottom`);
  await page.keyboard.press('g');
  await page.waitForFunction(() => scrollY === 0 && document.querySelector('.dossier-pin').scrollTop === 0
    && !document.getElementById('m00001').classList.contains('mc-lazy'), null, { timeout: 60000 });
  assert.ok((await built(page)) < 1000);

  // Stacked below 1100 px the cards scroll inside their own pane, and are built there.
  await page.setViewportSize({ width: 900, height: 800 });
  await page.waitForSelector('#dossier-divider[aria-orientation="horizontal"]');
  await page.$eval('.dossier-flow', (flow) => {
    flow.scrollTop += document.getElementById('m02500').getBoundingClientRect().top - flow.getBoundingClientRect().top;
  });
  await page.waitForFunction(() => ['m02500', 'm02501', 'm02502'].every((id) =>
    !document.getElementById(id).classList.contains('mc-lazy')));
  assert.equal(await page.evaluate(() => scrollY), 0);
  assert.ok((await built(page)) < 1000);
  assert.deepEqual(page.errors, []);
});

test('theme button cycles and follows another page; the divider drags, stores and resets its split', async (t) => {
  const url = await tracePage(t, [line(1), line(2), line(3)]);
  const page = await newPage(t, { viewport: { width: 1400, height: 900 } });
  await page.goto(url);
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, document.getElementById('qz-theme-toggle').textContent]);
  assert.deepEqual(await theme(), ['auto', '◐']);
  const seen = [];
  for (let i = 0; i < 3; i++) {
    await page.click('#qz-theme-toggle');
    seen.push(await theme());
  }
  assert.deepEqual(seen, [['dark', '☾'], ['light', '☀'], ['auto', '◐']]);

  // A second page of the same origin follows a choice made in the first.
  const other = await page.context().newPage();
  await other.goto(url);
  await page.click('#qz-theme-toggle');
  await other.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await other.textContent('#qz-theme-toggle'), '☾');
  await other.close();

  // Dragging the divider 150 px left narrows the diagram pane and stores the share.
  const width = () => page.$eval('.dossier-pin', (p) => p.getBoundingClientRect().width);
  const start = await width();
  const box = await (await page.$('#dossier-divider')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 150, box.y + 40, { steps: 6 });
  await page.mouse.up();
  const stored = await page.evaluate(() => localStorage.getItem('qz.dossier.split'));
  assert.match(stored, /^0\.\d{3}$/);
  assert.ok(Math.abs((await width()) - (start - 150)) < 12, `pane ${await width()} after ${start}`);
  // The share survives a reload; a double click forgets it.
  await page.reload();
  assert.ok(Math.abs((await width()) - (start - 150)) < 12);
  await page.dblclick('#dossier-divider');
  assert.equal(await page.evaluate(() => localStorage.getItem('qz.dossier.split')), null);
  assert.ok(Math.abs((await width()) - start) < 2);

  // Stacked below 1100 px: a horizontal divider with its own stored share.
  await page.setViewportSize({ width: 900, height: 800 });
  await page.waitForSelector('#dossier-divider[aria-orientation="horizontal"]');
  await page.focus('#dossier-divider');
  await page.keyboard.press('ArrowDown');
  assert.match(await page.evaluate(() => localStorage.getItem('qz.dossier.vsplit')), /^0\.\d{3}$/);
  assert.equal(await page.evaluate(() => localStorage.getItem('qz.dossier.split')), null);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.waitForSelector('#dossier-divider[aria-orientation="vertical"]');
  assert.deepEqual(page.errors, []);
});

test('hostile labels, remarks and lane names show as text and run nothing', async (t) => {
  const label = '</script><img src=x onerror=alert(1)>';
  const lane = '"><img src=x onerror=alert(4)>';
  const url = await tracePage(t, [
    line(1, { label, src: end('10.0.0.1', { name: lane }), remark: '<img src=x onerror=alert(2)>[a](javascript:alert(3))',
      params: [['<b onclick=alert(5)>k', '<script>alert(6)</script>']] }),
    line(2, { label, src: end('10.0.0.2'), dst: end('10.0.0.1', { name: lane }) }),
  ], { trees: [{ frame: 1, tree: [node('<img src=x onerror=alert(7)>', '', '<img src=x onerror=alert(8)>', [
    node('x', '<script>alert(9)</script>', 'x: <b>y</b>')])] }] });
  const page = await newPage(t, { viewport: { width: 1400, height: 900 } });
  await page.goto(url);
  await page.waitForSelector('#m00002:not(.mc-lazy)');
  await page.waitForSelector('#s00002[data-h="1"]');
  await page.click('#m00001 .tc .th .tt');
  await page.hover('#s00001 .sid');
  await page.click('#s00002 .slb');
  await page.waitForTimeout(300);

  assert.equal(await page.textContent('#m00001 h3'), `[00001] Frame 1 — ${label}`);
  assert.equal(await page.textContent('#m00001 .mm .mi:nth-child(2) .vl'), `${lane} ➜ 10.0.0.2`);
  assert.equal(await page.textContent('.se[data-axis="0"]'), lane);
  assert.equal(await page.textContent('#s00001 .slb'), label);
  assert.deepEqual(await page.$$eval('#m00001 .pt td', (els) => els.map((e) => e.textContent)),
    ['<b onclick=alert(5)>k', '<script>alert(6)</script>']);
  assert.match(await page.textContent('#m00001 .tc'), /<img src=x onerror=alert\(7\)>/);
  const found = await page.evaluate(() => ({
    handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
    images: document.querySelectorAll('img').length,
    scriptUrls: [...document.querySelectorAll('[href],[src]')].filter((e) => /^\s*javascript:/i.test(e.getAttribute('href') ?? e.getAttribute('src'))).length,
    bold: document.querySelectorAll('.mc b, .sd b').length,
  }));
  assert.deepEqual(found, { handlers: 0, images: 0, scriptUrls: 0, bold: 0 });
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, []);
});

// Three hosts: a DNS lookup from the client to its resolver, then an HTTP exchange with the
// web server, so the GET and its 200 cross the resolver's lane in the middle.
const THREE_HOSTS = String.raw`
import sys
from scapy.all import Ether, IP, UDP, TCP, DNS, DNSQR, DNSRR, Raw, wrpcap
client, resolver, web = "10.0.0.1", "10.0.0.2", "10.0.0.3"
q = DNS(id=7, rd=1, qd=DNSQR(qname="web.example"))
pkts = [
    Ether() / IP(src=client, dst=resolver) / UDP(sport=5353, dport=53) / q,
    Ether() / IP(src=resolver, dst=client) / UDP(sport=53, dport=5353) / DNS(id=7, qr=1, qd=q.qd, an=DNSRR(rrname="web.example", rdata=web)),
    Ether() / IP(src=client, dst=web) / TCP(sport=40000, dport=80, flags="PA", seq=1, ack=1) / Raw(b"GET / HTTP/1.1\r\nHost: web.example\r\n\r\n"),
    Ether() / IP(src=web, dst=client) / TCP(sport=80, dport=40000, flags="PA", seq=1, ack=38) / Raw(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
]
for i, p in enumerate(pkts):
    p.time = 1704103200 + i
wrpcap(sys.argv[1], pkts)
`;

test('an arrow label hides the lifeline it crosses behind the pane\'s own colour, light and dark', async (t) => {
  const dir = scratch(t);
  const made = spawnSync('/usr/bin/python3', ['-c', THREE_HOSTS, join(dir, 'three.pcap')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  trellisan(['generate', '-i', 'three.pcap', '-f', join(SOURCE_DIR, 'samples/tutorial/explore.fxt.xml'), '-o', 'out',
    '--format', 'html'], { cwd: dir });
  const base = await serveFolder(t, dir);
  const page = await newPage(t, { viewport: { width: 1400, height: 900 } });
  await page.goto(`${base}/out/three/three.html`);
  await page.waitForSelector('#s00004[data-h="1"]');
  assert.deepEqual(await page.$$eval('.se', (els) => els.map((e) => e.textContent)), ['10.0.0.1', '10.0.0.2', '10.0.0.3']);

  for (const [theme, ground] of [['light', 'rgb(251, 248, 241)'], ['dark', 'rgb(17, 22, 31)']]) {
    await page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
    const labels = await page.evaluate(() => {
      // Lifelines take no pointer events, so hit-testing would look through them wherever
      // they are painted; for this look they take them, so the point finds whichever of
      // label and lifeline is painted on top.
      const layer = [...document.querySelectorAll('.sl, .sl *')];
      for (const el of layer) el.style.setProperty('pointer-events', 'auto', 'important');
      const lifeline = document.querySelectorAll('.slln')[1];
      const line = lifeline.getBoundingClientRect();
      const x = line.left + 0.5;
      const seen = ['#s00003', '#s00004'].map((row) => {
        const label = document.querySelector(`${row} .slb`);
        const box = label.getBoundingClientRect();
        return {
          text: label.textContent,
          hitTestable: getComputedStyle(lifeline).pointerEvents,
          // The middle lifeline passes under the label, the label is what the eye meets there,
          // and the label's ground is opaque and the pane's own.
          crosses: box.left < x && x < box.right,
          onTop: label.contains(document.elementFromPoint(x, box.top + box.height / 2)),
          ground: getComputedStyle(label).backgroundColor,
          pane: getComputedStyle(document.querySelector('.dossier-pin')).backgroundColor,
        };
      });
      for (const el of layer) el.style.removeProperty('pointer-events');
      return seen;
    });
    assert.deepEqual(labels, [
      { text: 'GET', hitTestable: 'auto', crosses: true, onTop: true, ground, pane: ground },
      { text: '200', hitTestable: 'auto', crosses: true, onTop: true, ground, pane: ground },
    ], theme);
  }
  assert.deepEqual(page.errors, []);
});
