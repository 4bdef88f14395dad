// A server killed with SIGKILL in the middle of a tool call leaves nothing running: neither
// the `generate` it started nor that run's tshark, stuck and deaf to SIGTERM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { scratch, standInTshark } from './child_tools_support.mjs';
import { startRaw } from './harness.mjs';
import { project } from './explore_project.mjs';

const read = (path) => { try { return readFileSync(path, 'utf8'); } catch { return ''; } };

// [state, parent pid] from /proc, or null when the process is gone.
function proc(pid) {
  const stat = read(`/proc/${pid}/stat`);
  if (!stat) return null;
  const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { state, ppid: Number(ppid) };
}
// Gone, or a zombie left for its new parent to reap.
const ended = (pid) => (proc(pid)?.state ?? 'Z') === 'Z';

test('a killed server takes its generate child and that child\'s tshark along', async (t) => {
  const d = project(t);
  const bin = scratch(t, 'trellisan-bin-');
  const pidFile = join(bin, 'stuck.pid');
  // The packet pass hangs for good after noting its pid; every other question goes to the real tshark.
  const stuck = standInTshark(bin, `if has_words -T pdml "$@"; then exec python3 -c '
import os, signal, sys
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[1] + ".tmp", "w").write(str(os.getpid()))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
while True: signal.pause()
' '${pidFile}'
fi
exec tshark "$@"`);
  const raw = startRaw(t, { env: { TRELLISAN_TSHARK_PATH: stuck.path, TRELLISAN_INTERNAL_NO_BROWSER: '1' } });
  await raw.handshake();
  raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'explore', arguments: {
    input: [join(d, 'call.pcap')], fxt_file: join(d, 'explore.fxt.xml'), output_dir: join(d, 'output'),
    format: ['ndjson'], axis: 'port', auto_open: false } } });

  while (!read(pidFile)) await sleep(20);
  const tshark = Number(read(pidFile));
  const generate = proc(tshark).ppid;
  assert.notEqual(generate, raw.child.pid, 'tshark runs under the generate child');
  assert.equal(proc(generate).ppid, raw.child.pid);

  raw.child.kill('SIGKILL');
  assert.equal((await raw.exited).signal, 'SIGKILL');
  // No time limit here: a child left behind keeps this loop, and so the test, to ctest's.
  while (!ended(generate) || !ended(tshark)) await sleep(20);
});
