// Pages served by `trellisan serve` in Chromium: a page rewritten on disk reloads by
// itself, and the index of hostile PDF names links to files that open.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, scratch, newPage, closeBrowser } from './harness.mjs';

after(closeBrowser);

// Starts `serve ROOT --port 0 --no-open` and resolves with its base URL once the
// serving line arrives on stdout.
function startServe(t, root) {
  const home = mkdtempSync(join(tmpdir(), 'trellisan-home-'));
  const child = spawn(BIN, ['serve', root, '--port', '0', '--no-open'], {
    env: { ...process.env, HOME: home, TRELLISAN_NO_WELCOME: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/🌐 Serving .* at (http:\/\/\S+):(\d+)\n/);
      if (m) resolve(`http://127.0.0.1:${m[2]}`);
    });
    child.on('exit', (code) => reject(new Error(`serve exited ${code}: ${out}`)));
  });
}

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
  await page.waitForFunction(() => document.getElementById('v')?.textContent === 'second', null, { timeout: 30000 });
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
