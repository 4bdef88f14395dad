// Batches of captures under a low limit of open files, through explore and the command line,
// and the internal variables the server tells its runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, connect, scratch, serverEnv } from './harness.mjs';
import { call } from './child_tools_support.mjs';
import { EXPLORE_FXT, SIP_CALL } from './explore_project.mjs';

const QUIET = { TRELLISAN_INTERNAL_NO_BROWSER: '1', TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN: '1' };
const COUNT = 120;
const LIMIT = 32;

// One small capture copied COUNT times into caps/, and the explore template; shared by the
// tests, each writing its own output folder.
let d;
before(() => {
  d = mkdtempSync(join(tmpdir(), 'trellisan-batches-'));
  mkdirSync(join(d, 'caps'));
  for (let i = 0; i < COUNT; ++i) copyFileSync(SIP_CALL, join(d, 'caps', `c${String(i).padStart(3, '0')}.pcap`));
  writeFileSync(join(d, 'explore.fxt.xml'), EXPLORE_FXT);
});
after(() => rmSync(d, { recursive: true, force: true }));

// A server whose open files are limited to `limit`.
const limitedServer = (t, limit) =>
  connect(t, { cwd: d, env: QUIET, command: 'prlimit', args: [`--nofile=${limit}:${limit}`, BIN, 'mcp', 'server'] });

const explorePattern = (client, out) =>
  call(client, 'explore', {
    input: ['caps/*.pcap'], fxt_file: 'explore.fxt.xml', output_dir: out, format: ['ndjson'], axis: 'port',
  });

const skipNotices = (r) => [r.error ?? '', ...(r.warnings ?? [])].filter((w) => w.includes('Skipping capture'));

test('a pattern over more captures than the limit of open files allows draws every one', async (t) => {
  const r = await explorePattern(await limitedServer(t, LIMIT), 'output/mcp');
  assert.equal(r.success, true, JSON.stringify(r).slice(0, 2000));
  assert.equal(r.files_processed.length, COUNT);
  assert.deepEqual(skipNotices(r), []);
  assert.equal(readdirSync(join(d, 'output', 'mcp')).length, COUNT);

  // The same folder through the command line, under the same limit.
  const run = spawnSync('prlimit', [`--nofile=${LIMIT}:${LIMIT}`, BIN, 'generate', '--fxt', 'explore.fxt.xml',
    '--output', 'output/cli', '--format', 'ndjson', '--input', 'caps/*.pcap'],
  { cwd: d, env: serverEnv(t), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr.slice(-2000));
  assert.doesNotMatch(run.stderr, /Skipping capture/);
  assert.equal(readdirSync(join(d, 'output', 'cli')).length, COUNT);
});

// So low a limit that the run cannot start its tools (here it cannot start tshark for the
// second capture): the call fails naming the program's own limit; no capture is taken for
// unreadable. Where fewer descriptors are needed, every capture must be drawn instead.
test('running out of open files ends the call with that reason', async (t) => {
  const r = await explorePattern(await limitedServer(t, 8), 'output/short');
  assert.deepEqual(skipNotices(r), []);
  if (r.success) assert.equal(readdirSync(join(d, 'output', 'short')).length, COUNT);
  else assert.match(r.error, /Too many open files: the program reached its own limit of 8 open files/);
});

// The server's own environment says nothing to its runs: a capture named on its own fails the
// call, whatever an internal variable of the server's claims about it.
test('internal variables of the server environment never reach its runs', async (t) => {
  const p = scratch(t);
  writeFileSync(join(p, 'a.pcap'), 'not a capture\n');
  copyFileSync(SIP_CALL, join(p, 'b.pcap'));
  writeFileSync(join(p, 'explore.fxt.xml'), EXPLORE_FXT);
  const client = await connect(t, { cwd: p, env: { ...QUIET, TRELLISAN_INTERNAL_FOUND_INPUTS: '0' } });
  const r = await call(client, 'explore', {
    input: ['a.pcap', 'b.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'], axis: 'port',
  });
  assert.equal(r.success, false, JSON.stringify(r));
  assert.match(r.error, /a\.pcap/);
});
