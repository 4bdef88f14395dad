// apply_remarks through the SDK client: `apply-remarks --json` run as a child.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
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
    remarks: join(dir, 'call.remarks.md'), output: join(dir, 'x', 'twin.annotated.ndjson') });
  assert.equal(out.output, join(dir, 'x', 'twin.annotated.ndjson'));
  assert.ok(existsSync(join(dir, 'x', 'twin.annotated.ndjson')));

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

// Through MCP the tool writes only an annotated twin, and replaces only a regular file.
test('output: only an annotated twin is written, never another file or through a link', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'call.ndjson'), `${line(1)}\n${line(2)}\n`);
  writeFileSync(join(dir, 'call.remarks.md'), '<!-- frame: 2 -->\nSecond\n');
  const home = join(dir, 'home');
  mkdirSync(home);
  writeFileSync(join(home, 'bashrc'), 'export PS1=x\n');
  writeFileSync(join(home, 'x.ndjson'), 'mine\n');
  writeFileSync(join(home, 'kept.txt'), 'kept\n');
  symlinkSync(join(home, 'bashrc'), join(home, 'link.annotated.ndjson'));
  symlinkSync(join(home, 'kept.txt'), join(home, 'rc'));
  const before = readdirSync(home).sort();
  const { client } = await connect(t, { cwd: dir });
  const apply = (output) => call(client, 'apply_remarks', { ndjson: 'call.ndjson', remarks: 'call.remarks.md', output });

  const refusals = [
    ['bashrc', /an annotated flow's name ends in "\.annotated\.ndjson"/],
    ['rc', /an annotated flow's name ends in "\.annotated\.ndjson"/],
    ['x.ndjson', /an annotated flow's name ends in "\.annotated\.ndjson"/],
    ['new/plain.json', /an annotated flow's name ends in "\.annotated\.ndjson"/],
    ['link.annotated.ndjson', /it is a symbolic link or not a regular file/],
    ['.', /an annotated flow's name ends in/],
  ];
  for (const [name, why] of refusals) {
    const output = join(home, name);
    const r = await apply(output);
    assert.equal(r.success, false, name);
    assert.equal(r.patched, 0);
    assert.match(r.error, new RegExp(`^Refusing to write ${output.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: `));
    assert.match(r.error, why, name);
  }
  assert.deepEqual(readdirSync(home).sort(), before);
  assert.equal(readFileSync(join(home, 'bashrc'), 'utf8'), 'export PS1=x\n');
  assert.equal(readFileSync(join(home, 'x.ndjson'), 'utf8'), 'mine\n');
  assert.equal(readFileSync(join(home, 'kept.txt'), 'utf8'), 'kept\n');
  assert.ok(lstatSync(join(home, 'link.annotated.ndjson')).isSymbolicLink());

  // The twin is written, and a second call replaces it with the new overlay.
  const twin = join(home, 'flow.annotated.ndjson');
  const first = await apply(twin);
  assert.equal(first.success, true, JSON.stringify(first));
  assert.equal(first.patched, 1);
  assert.match(readFileSync(twin, 'utf8'), /Second/);
  writeFileSync(join(dir, 'call.remarks.md'), '<!-- frame: 1 -->\nFirst again\n');
  const second = await apply(twin);
  assert.equal(second.success, true, JSON.stringify(second));
  const text = readFileSync(twin, 'utf8');
  assert.match(text, /First again/);
  assert.doesNotMatch(text, /Second/);
  assert.deepEqual(readdirSync(home).sort(), [...before, 'flow.annotated.ndjson'].sort());
});
