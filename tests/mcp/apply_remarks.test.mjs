// apply_remarks through the SDK client: `apply-remarks --json` run as a child.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch } from './child_tools_support.mjs';

const line = (frame) => JSON.stringify({ id: 1, timestamp: '2023-11-14T22:13:20Z', frame,
  src: { kind: 'ip', addr: 'a' }, dst: { kind: 'ip', addr: 'b' }, label: 'L', params: [] });

test('patched and unmatched remarks, and the child failure text', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'call.ndjson'), `${line(1)}\n${line(2)}\n`);
  writeFileSync(join(dir, 'call.remarks.md'), '<!-- frame: 1 -->\nFirst\n<!-- frame: 99999 -->\nnowhere\n');
  const { client } = await connect(t, { cwd: dir });

  const r = await call(client, 'apply_remarks', { ndjson: 'call.ndjson', remarks: 'call.remarks.md' });
  assert.deepEqual(r, { success: true, patched: 1, unmatched: ['99999.1'], total_messages: 2,
    output: './call.annotated.ndjson', ...(r.warnings ? { warnings: r.warnings } : {}) });
  assert.ok(existsSync(join(dir, 'call.annotated.ndjson')));

  const out = await call(client, 'apply_remarks', { ndjson: join(dir, 'call.ndjson'),
    remarks: join(dir, 'call.remarks.md'), output: join(dir, 'x', 'twin.ndjson') });
  assert.equal(out.output, join(dir, 'x', 'twin.ndjson'));
  assert.ok(existsSync(join(dir, 'x', 'twin.ndjson')));

  writeFileSync(join(dir, 'rel.ndjson'), '{"frame":1,"timestamp":"+1.500s"}\n');
  const rel = await call(client, 'apply_remarks', { ndjson: 'rel.ndjson', remarks: 'call.remarks.md' });
  assert.equal(rel.success, false);
  assert.match(rel.error, /^Error: line 1: timestamp "\+1\.500s" is relative, not absolute/);
  assert.ok(rel.error.endsWith('\n'));
  assert.equal(rel.patched, 0);

  // A remarks file that would block the child (FIFO) or never end (/dev/zero) fails at once.
  execFileSync('mkfifo', [join(dir, 'fifo.remarks.md')]);
  symlinkSync('/dev/zero', join(dir, 'zero.remarks.md'));
  for (const [name, kind] of [['fifo', 'a FIFO'], ['zero', 'a character device']]) {
    const bad = await call(client, 'apply_remarks', { ndjson: 'call.ndjson', remarks: `${name}.remarks.md` });
    assert.equal(bad.success, false);
    assert.match(bad.error, new RegExp(`Failed to read remarks file ${name}\\.remarks\\.md: it is ${kind}, not a regular file`));
  }
});
