// Pages served by `trellisan serve` in Chromium: a page rewritten on disk reloads by
// itself, and the index of hostile PDF names links to files that open.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, newPage, closeBrowser, startServe } from './harness.mjs';

after(closeBrowser);

function writePage(path, text, mtimeSeconds) {
  writeFileSync(path, `<!DOCTYPE html><html><body><p id="v">${text}</p>` +
    '<script src="/__qzreload.js" defer></script></body></html>');
  utimesSync(path, mtimeSeconds, mtimeSeconds);
}

test('a page rewritten on disk reloads in the open tab', async (t) => {
  const root = scratch(t);
  const page_path = join(root, 'page.html');
  const now = Math.floor(Date.now() / 1000);
  writePage(page_path, 'first', now - 100);
  const base = await startServe(t, root);
  const page = await newPage(t);
  await page.goto(`${base}/page.html`);
  assert.equal(await page.textContent('#v'), 'first');
  // Let the script take its baseline (first poll after 2 s), then rewrite the page.
  await page.waitForTimeout(2600);
  writePage(page_path, 'second', now - 50);
  await page.waitForFunction(() => document.getElementById('v')?.textContent === 'second', null, { timeout: 60000 });
  assert.deepEqual(page.errors, []);
});

test('the PDF index links open files with hostile names', async (t) => {
  const root = scratch(t);
  writeFileSync(join(root, 'a&b #1.pdf'), '%PDF-1.4 one');
  writeFileSync(join(root, '<i>x.pdf'), '%PDF-1.4 two');
  const base = await startServe(t, root);
  const page = await newPage(t);
  await page.goto(`${base}/`);
  const links = await page.$$eval('li a', (as) => as.map((a) => ({ text: a.textContent, href: a.href })));
  assert.deepEqual(links.map((l) => l.text), ['<i>x', 'a&b #1']);
  for (const link of links) {
    const status = await page.evaluate(async (href) => (await fetch(href)).status, link.href);
    assert.equal(status, 200, link.href);
  }
  assert.equal(await page.$('i'), null);  // the name stayed text
  assert.deepEqual(page.errors, []);
});
