// explore and extract_sessions with their server: the overview page it serves answers,
// merged series are linked like single captures, and the auto-started server ends with the
// MCP session. Kept apart because the server must start within a deadline, so this file
// runs alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect } from './child_tools_support.mjs';
import { project, seriesParts } from './explore_project.mjs';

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

test('served: a merged series is linked in its own folder, not in older unmerged ones', async (t) => {
  const d = project(t);
  const parts = seriesParts(d);
  const { client } = await connect(t, { cwd: d, env: { TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN: '1' } });
  const cases = [
    { tool: 'explore', fxt_file: 'explore.fxt.xml' },
    { tool: 'extract_sessions', fxt_file: 'sessions.fxt.xml' },
  ];
  for (const c of cases) {
    const args = { input: parts, fxt_file: c.fxt_file, output_dir: join(d, 'output', c.tool) };
    // An earlier unmerged run leaves its pages in part_00001/ and part_00002/.
    const unmerged = await call(client, c.tool, { ...args, auto_open: false });
    assert.equal(unmerged.captures.length, 2, JSON.stringify(unmerged));
    const r = await call(client, c.tool, { ...args, merge_inputs: true });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.match(r.serve_root_url, /^http:\/\/127\.0\.0\.1:\d+\/$/, c.tool);
    assert.equal(r.viewer_path, r.serve_root_url);
    assert.equal(r.captures.length, 1, JSON.stringify(r.captures));
    assert.equal(r.captures[0].name, 'part');
    assert.ok(r.captures[0].path.startsWith(`${c.tool}/part/`), r.captures[0].path);
    assert.equal((await fetch(new URL(r.captures[0].path, r.serve_root_url))).status, 200);
    assert.ok(r.next_action.includes(`Opened the Zarizur Ozadi at ${r.serve_root_url} listing 1 capture.`), r.next_action);
    if (c.tool === 'explore') assert.equal(r.ndjson_path, join(d, 'output', 'explore', 'part', 'part.ndjson'));
  }
});
