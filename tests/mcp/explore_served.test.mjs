// explore with its server: the overview page it serves answers, and the auto-started
// server ends with the MCP session. Kept apart because the server must start within a
// deadline, so this file runs alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect } from './child_tools_support.mjs';
import { project } from './explore_project.mjs';

test('served: the overview page and its links answer, and the server ends with the session', async (t) => {
  const d = project(t);
  mkdirSync(join(d, 'tmp'));
  const { client, tmp } = await connect(t, { cwd: d, env: { TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN: '1' } });
  const r = await call(client, 'explore', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: join(d, 'output'), format: ['pdf', 'ndjson'],
  });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.match(r.serve_root_url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  assert.equal(r.viewer_path, r.serve_root_url);
  assert.equal(r.viewer_opened, false);
  const page = await fetch(new URL(r.captures[0].path, r.serve_root_url));
  assert.equal(page.status, 200);
  const pidFiles = () => readdirSync(tmp, { recursive: true }).filter((f) => String(f).endsWith('.pid'));
  assert.equal(pidFiles().length, 1);
  await client.close();
  for (let i = 0; i < 50 && pidFiles().length; i++) await new Promise((res) => setTimeout(res, 100));
  assert.deepEqual(pidFiles(), []);
  await assert.rejects(fetch(r.serve_root_url));
});
