// The split-pane viewer in headless Chromium over HTTP: message anchors reach the pane,
// the divider resizes, the annotated twin shows only when it exists, hostile names open.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, serveFolder, newPage, closeBrowser, trellisan, SOURCE_DIR } from './harness.mjs';

after(closeBrowser);

const CAPTURE = join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap');
const EXPLORE = join(SOURCE_DIR, 'tests/fixtures/pipeline/sip_explore.fxt.xml');

function generate(t, name = 'sip_call_udp.pcap') {
  const dir = scratch(t);
  copyFileSync(CAPTURE, join(dir, name));
  trellisan(['generate', '-i', name, '-f', EXPLORE, '-o', 'out', '--format', 'combined'], { cwd: dir });
  return dir;
}

async function paneHash(page) {
  return page.frame({ name: 'html-frame' }).evaluate(() => window.location.hash);
}

// True when the card is in the pane's view (its top edge inside the frame's window).
async function cardInView(page, n) {
  return page.frame({ name: 'html-frame' }).evaluate((id) => {
    const el = document.getElementById(id);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return r.top >= -2 && r.top < window.innerHeight;
  }, 'm' + String(n).padStart(5, '0'));
}

test('the viewer opened at a message anchor scrolls the pane to that card, and follows hash changes', async (t) => {
  const dir = generate(t);
  const base = await serveFolder(t, join(dir, 'out/sip_call_udp'));
  const page = await newPage(t, { viewport: { width: 1400, height: 700 } });
  await page.goto(`${base}/sip_call_udp_viewer.html#m00005`);
  await page.waitForFunction(() => {
    const f = document.getElementById('html-frame');
    return f.contentWindow.location.hash === '#m00005';
  }, null, { timeout: 60000 });
  await page.waitForTimeout(600);
  assert.ok(await cardInView(page, 5), 'card 5 is in the pane view');
  assert.ok(await page.frame({ name: 'html-frame' }).evaluate(() => window.scrollY > 0 || document.scrollingElement.scrollTop > 0 ||
    document.querySelector('.dossier-flow')?.scrollTop > 0), 'the pane scrolled');
  const card = page.frame({ name: 'html-frame' }).locator('#m00005');
  assert.match(await card.innerText(), /\[00005\]/);

  await page.evaluate(() => { window.location.hash = '#m00002'; });
  await page.waitForFunction(() => document.getElementById('html-frame').contentWindow.location.hash === '#m00002');
  assert.equal(await paneHash(page), '#m00002');

  // A frame may ask for a message too.
  await page.frame({ name: 'html-frame' }).evaluate(() => window.parent.postMessage({ type: 'navigate', hash: '#m00003' }, '*'));
  await page.waitForFunction(() => document.getElementById('html-frame').contentWindow.location.hash === '#m00003');
  assert.deepEqual(page.errors, []);
});

test('dragging the divider resizes the panels and frames ignore the mouse only while dragging', async (t) => {
  const dir = generate(t);
  const base = await serveFolder(t, join(dir, 'out/sip_call_udp'));
  const page = await newPage(t, { viewport: { width: 1200, height: 700 } });
  await page.goto(`${base}/sip_call_udp_viewer.html`);
  const before = await page.evaluate(() => document.getElementById('pdf-panel').getBoundingClientRect().width);
  assert.ok(before > 800, `PDF panel starts at three quarters (${before})`);
  const box = await page.locator('#divider').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(500, box.y + box.height / 2, { steps: 5 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('iframe.no-pointer').length), 2);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.querySelectorAll('iframe.no-pointer').length), 0);
  const after = await page.evaluate(() => document.getElementById('pdf-panel').getBoundingClientRect().width);
  assert.ok(Math.abs(after - 500) < 30, `PDF panel follows the divider (${after})`);

  // Never below 200 px on either side.
  const again = await page.locator('#divider').boundingBox();
  await page.mouse.move(again.x + 2, again.y + 20);
  await page.mouse.down();
  await page.mouse.move(5, again.y + 20, { steps: 3 });
  await page.mouse.up();
  const narrow = await page.evaluate(() => document.getElementById('pdf-panel').getBoundingClientRect().width);
  assert.ok(narrow >= 199, `PDF panel keeps 200 px (${narrow})`);

  // Below 800 px the panels stack and the divider turns horizontal.
  await page.setViewportSize({ width: 700, height: 800 });
  const stacked = await page.evaluate(() => ({
    direction: getComputedStyle(document.querySelector('.container')).flexDirection,
    cursor: getComputedStyle(document.getElementById('divider')).cursor,
  }));
  assert.deepEqual(stacked, { direction: 'column', cursor: 'row-resize' });
});

test('the annotated twin link shows only when the server has the twin', async (t) => {
  const dir = generate(t);
  const folder = join(dir, 'out/sip_call_udp');
  const base = await serveFolder(t, folder);
  const page = await newPage(t);
  await page.goto(`${base}/sip_call_udp_viewer.html`);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#annotated-twin').isVisible(), false);

  writeFileSync(join(folder, 'sip_call_udp.annotated_viewer.html'), '<!DOCTYPE html><title>twin</title>');
  await page.reload();
  await page.locator('#annotated-twin').waitFor({ state: 'visible', timeout: 60000 });
  await page.locator('#annotated-twin').click();
  await page.waitForURL(/sip_call_udp\.annotated_viewer\.html$/);
});

test('a capture named a&b #1<x>.pcap gives a viewer whose frames open and whose title reads as written', async (t) => {
  const dir = generate(t, 'a&b #1<x>.pcap');
  const base = await serveFolder(t, join(dir, 'out/a&b #1<x>'));
  const page = await newPage(t);
  await page.goto(`${base}/${encodeURIComponent('a&b #1<x>_viewer.html')}#m00002`);
  assert.equal(await page.title(), 'a&b #1<x>');
  await page.waitForFunction(() => document.getElementById('html-frame').contentWindow.location.hash === '#m00002');
  const paneTitle = await page.frame({ name: 'html-frame' }).title();
  assert.match(paneTitle, /Message Trace/);
  // Fetched from here, not from the page: the PDF frame may hold the browser's connections.
  const pdfUrl = await page.evaluate(() => document.getElementById('pdf-frame').src);
  assert.equal((await fetch(pdfUrl, { method: 'HEAD' })).status, 200);
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, []);
});
