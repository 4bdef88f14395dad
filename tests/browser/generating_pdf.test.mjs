// The page `serve` shows while it draws a lazy folder's PDF: it turns into the PDF once
// the file is there, shows a failure the server reports, leads back to the folder's
// index, and follows the system's colour scheme.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { SOURCE_DIR, scratch, trellisan, newPage, closeBrowser, startServe } from './harness.mjs';

after(closeBrowser);

// A lazy run of the SIP call fixture: root/cap holds the flow of call/success/00001.
function lazyRoot(t) {
  const root = scratch(t);
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'), join(root, 'cap.pcap'));
  trellisan(['generate', '-i', 'cap.pcap', '-f', join(SOURCE_DIR, 'tests/fixtures/engine/sip_calls.fxt.xml'),
    '-o', 'out', '--format', 'lazy'], { cwd: root });
  return join(root, 'out');
}

// The Generating page as the server answers a browser, fetched once to be served by a
// stand-in server below.
async function generatingPageHtml(base, path) {
  const res = await fetch(`${base}${path}`, { headers: { Accept: 'text/html' } });
  assert.equal(res.status, 200);
  return res.text();
}

test('the Generating page turns into the PDF once it is drawn', async (t) => {
  const root = lazyRoot(t);
  const base = await startServe(t, root);
  const page = await newPage(t);
  // The Generating page reports what it shows as soon as it is parsed: on a slow machine the
  // PDF may replace it before a read from outside the page would come.
  let report;
  const shown = new Promise((resolve) => { report = resolve; });
  await page.exposeFunction('reportGeneratingPage', (texts) => report(texts));
  await page.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    if (document.querySelector('#title'))
      window.reportGeneratingPage({ title: text('#title'), detail: text('.detail'), session: text('.session-title') });
  }));
  const pdfPath = '/cap/call/success/00001.pdf';
  const pdfResponse = page.waitForResponse((r) => new URL(r.url()).pathname === pdfPath &&
    r.request().method() === 'GET' && (r.headers()['content-type'] ?? '') === 'application/pdf', { timeout: 120000 });
  await page.goto(`${base}${pdfPath}`);
  assert.deepEqual(await shown, { title: 'Generating PDF…', detail: '5 messages', session: 'call / success / 00001' });
  const res = await pdfResponse;
  assert.equal(res.status(), 200);
  assert.ok(existsSync(join(root, 'cap/call/success/00001.pdf')));
  assert.deepEqual(page.errors, []);
});

test('a 500 from the server shows that the render failed; Back returns', async (t) => {
  const root = lazyRoot(t);
  const base = await startServe(t, root);
  const html = await generatingPageHtml(base, '/cap/call/success/00001.pdf');
  assert.match(html, /Generating PDF&#8230;/);
  const heads = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/cap/call/success/00001.pdf') {
      if (req.method === 'HEAD') {
        heads.push(Date.now());
        res.writeHead(500).end();
      } else {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(html);
      }
      return;
    }
    if (path === '/cap/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p id="index">index</p>');
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  const standIn = `http://127.0.0.1:${server.address().port}`;

  const page = await newPage(t);
  await page.goto(`${standIn}/cap/index.html`);
  const opened = Date.now();
  await page.goto(`${standIn}/cap/call/success/00001.pdf`);
  assert.equal(await page.isVisible('#error'), false);
  await page.waitForFunction(() => document.getElementById('title').textContent === 'PDF Generation Failed',
    null, { timeout: 60000 });
  assert.equal(await page.textContent('#error'), 'The server encountered an error rendering this PDF.');
  assert.equal(await page.isVisible('#error'), true);
  assert.equal(await page.isVisible('#spinner'), false);
  // the first poll waits a second, and polling stops at the failure
  assert.equal(heads.length, 1);
  assert.ok(heads[0] - opened >= 900, `first poll after ${heads[0] - opened} ms`);
  await page.waitForTimeout(2500);
  assert.equal(heads.length, 1);

  // Back returns to the page the user came from
  await page.click('#back-btn');
  await page.waitForSelector('#index');
  assert.equal(new URL(page.url()).pathname, '/cap/index.html');
  assert.deepEqual(page.errors, []);
});

test('dark and light schemes', async (t) => {
  const root = lazyRoot(t);
  const base = await startServe(t, root);
  const html = await generatingPageHtml(base, '/cap/call/success/00001.pdf');
  for (const [scheme, background, container] of [['dark', 'rgb(26, 26, 46)', 'rgb(22, 33, 62)'],
    ['light', 'rgb(245, 245, 245)', 'rgb(255, 255, 255)']]) {
    const page = await newPage(t, { colorScheme: scheme });
    await page.setContent(html);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.container')).backgroundColor),
      container);
  }
});

test('polling gives up after 300 attempts', async (t) => {
  const root = lazyRoot(t);
  const base = await startServe(t, root);
  const html = await generatingPageHtml(base, '/cap/call/success/00001.pdf');
  let heads = 0;
  const server = createServer((req, res) => {
    if (req.method === 'HEAD') {
      heads += 1;
      res.writeHead(404).end();
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(html);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));

  const page = await newPage(t);
  await page.clock.install();
  await page.goto(`http://127.0.0.1:${server.address().port}/cap/call/success/00001.pdf`);
  const deadline = Date.now() + 100000;
  while (Date.now() < deadline && (await page.textContent('#title')) !== 'PDF Generation Timed Out') {
    await page.clock.runFor(2000);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.equal(await page.textContent('#title'), 'PDF Generation Timed Out');
  assert.equal(await page.textContent('#error'), 'The PDF is taking too long to generate. Please try again.');
  assert.equal(await page.isVisible('#spinner'), false);
  assert.equal(heads, 300);
  assert.deepEqual(page.errors, []);
});
