// Batches of captures through explore: a pattern over more captures than the server may
// have descriptors open, and the internal variables the server tells its runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, connect } from './harness.mjs';
import { call } from './child_tools_support.mjs';
import { EXPLORE_FXT, SIP_CALL } from './explore_project.mjs';
import { scratch } from './harness.mjs';

const QUIET = { TRELLISAN_INTERNAL_NO_BROWSER: '1', TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN: '1' };
const COUNT = 120;
const LIMIT = 32;

// One small capture copied COUNT times into caps/, and the explore template.
function batch(t) {
  const d = scratch(t);
  mkdirSync(join(d, 'caps'));
  for (let i = 0; i < COUNT; ++i) copyFileSync(SIP_CALL, join(d, 'caps', `c${String(i).padStart(3, '0')}.pcap`));
  writeFileSync(join(d, 'explore.fxt.xml'), EXPLORE_FXT);
  return d;
}

test('a pattern over more captures than the descriptor limit allows draws every one', async (t) => {
  const d = batch(t);
  const client = await connect(t, {
    cwd: d, env: QUIET, command: 'prlimit', args: [`--nofile=${LIMIT}:${LIMIT}`, BIN, 'mcp', 'server'],
  });
  const r = await call(client, 'explore', {
    input: ['caps/*.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'out', format: ['ndjson'], axis: 'port',
  });
  assert.equal(r.success, true, JSON.stringify(r).slice(0, 2000));
  assert.equal(r.files_processed.length, COUNT);
  assert.equal(readdirSync(join(d, 'out')).length, COUNT);
  assert.ok(!r.warnings.some((w) => w.includes('Skipping capture')), JSON.stringify(r.warnings).slice(0, 2000));
});
