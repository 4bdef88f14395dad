// The harness itself: Chromium starts, a served page loads and scripts run.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, serveFolder, newPage, closeBrowser, trellisan } from './harness.mjs';

after(closeBrowser);

test('chromium loads a served page and the binary runs', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'a.html'), '<!DOCTYPE html><p id="p">x</p><script>document.getElementById("p").textContent="ran"</script>');
  const base = await serveFolder(t, dir);
  const page = await newPage(t);
  await page.goto(`${base}/a.html`);
  assert.equal(await page.textContent('#p'), 'ran');
  assert.match(trellisan(['--version']).stdout, /Trellisan/);
});
