// The auto-started server of `generate --serve` seen from a real browser tab: while a
// tab shows the served root, a further run reuses the server and opens no second tab.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { newPage, closeBrowser, trellisan, SOURCE_DIR } from './harness.mjs';

after(closeBrowser);

const CAPTURE = join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap');
const EXPLORE = join(SOURCE_DIR, 'tests/fixtures/pipeline/sip_explore.fxt.xml');

test('a tab polling the served root keeps generate --serve from opening another', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'trellisan-auto-serve-'));
  mkdirSync(join(dir, 't'));
  // The served root is the output's parent; its own page takes part in live reload.
  writeFileSync(join(dir, 'index.html'),
    '<!doctype html><title>runs</title><h1>runs</h1><script src="/__qzreload.js" defer></script>');
  const env = { TMPDIR: join(dir, 't'), TRELLISAN_SERVE_NAMESPACE: 'tab', TRELLISAN_INTERNAL_NO_BROWSER: '1' };
  const run = () => trellisan(['generate', '-i', CAPTURE, '-f', EXPLORE, '-o', join(dir, 'out'), '--serve'], { cwd: dir, env });
  // The server outlives each run: stop it before its records go with the folder.
  t.after(() => {
    trellisan(['serve', 'stop'], { cwd: dir, env });
    rmSync(dir, { recursive: true, force: true });
  });

  const first = run();
  const url = first.stdout.match(/\n🌐 Serving at: (http:\/\/127\.0\.0\.1:\d+\/)\n/)?.[1];
  assert.ok(url, first.stdout);
  assert.match(first.stderr, new RegExp(`\\[qz:no-browser\\] would open: ${url.replace(/[.]/g, '\\.')}\n`));
  assert.doesNotMatch(first.stdout, /existing tab detected/);

  const page = await newPage(t);
  await page.goto(url);
  assert.equal(await page.locator('h1').textContent(), 'runs');
  // The page polls itself every two seconds; wait for the first poll to be recorded.
  await page.waitForResponse((r) => r.request().method() === 'HEAD' && new URL(r.url()).pathname === '/', { timeout: 60000 });

  const second = run();
  assert.ok(second.stdout.includes(`\n🌐 Serving at: ${url}\n   ↳ existing tab detected, not opening a new one\n`), second.stdout);
  assert.doesNotMatch(second.stderr, /would open/);
  assert.deepEqual(page.errors, []);

  // Once the tab is gone and its last poll is older than five seconds, a run opens one again.
  await page.close();
  await sleep(5500);
  const third = run();
  assert.ok(third.stdout.includes(`\n🌐 Serving at: ${url}\n`), third.stdout);
  assert.doesNotMatch(third.stdout, /existing tab detected/);
  assert.ok(third.stderr.includes(`[qz:no-browser] would open: ${url}`), third.stderr);
});
