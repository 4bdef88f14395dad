// convert through the SDK client: the `convert` command run as a child, files named from the stems.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch } from './child_tools_support.mjs';

const line = (frame, addrs) => JSON.stringify({ id: frame, timestamp: '2023-11-14T22:13:20Z', frame,
  src: { kind: 'ip', addr: addrs[0] }, dst: { kind: 'ip', addr: addrs[1] }, label: `M${frame}`, params: [] });

test('pdf per input, inputs are never options', async (t) => {
  const dir = scratch(t);
  const d = join(dir, 'flows');
  mkdirSync(d);
  writeFileSync(join(d, 'a.ndjson'), `${line(1, ['10.0.0.1', '10.0.0.2'])}\n${line(2, ['10.0.0.2', '10.0.0.1'])}\n`);
  writeFileSync(join(d, 'b.x.ndjson'), `${line(1, ['10.0.0.3', '10.0.0.4'])}\n`);
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN: '' } });

  const r = await call(client, 'convert', { input: [join(d, 'a.ndjson'), join(d, 'b.x.ndjson')], format: 'pdf' });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(r.pdf_paths, [join(d, 'a.pdf'), join(d, 'b.x.pdf')]);
  assert.deepEqual(r.output_files, r.pdf_paths);
  assert.ok(existsSync(join(d, 'a.pdf')) && existsSync(join(d, 'b.x.pdf')));
  if (r.viewer_url !== undefined) {
    assert.ok(r.serve_root_url.startsWith('http://127.0.0.1:'));
    assert.ok(r.viewer_url.startsWith(r.serve_root_url) && r.viewer_url.endsWith('/a.pdf'), r.viewer_url);
  }

  const sneaky = await call(client, 'convert', { input: ['--output=elsewhere'], format: 'pdf' });
  assert.equal(sneaky.success, false);
  assert.ok(sneaky.error.length > 0);
  assert.equal(existsSync(join(dir, 'elsewhere')), false);
  assert.deepEqual(readdirSync(dir).filter((n) => n.includes('elsewhere')), []);

  const bad = await call(client, 'convert', { input: [join(d, 'a.ndjson')], format: 'svg' });
  assert.equal(bad.success, false);
  assert.deepEqual(Object.keys(bad).sort(), ['error', 'success']);
});

test('combined by default from a bare name, served; html alone', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'a.annotated.ndjson'), `${line(1, ['10.0.0.1', '10.0.0.2'])}\n`);
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN: '' } });

  const r = await call(client, 'convert', { input: ['a.annotated.ndjson'], max_params: 0 });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(r.pdf_paths, ['./a.annotated.pdf']);
  assert.deepEqual(r.output_files, ['./a.annotated.pdf', './a.annotated.html', './a.annotated_viewer.html']);
  for (const f of r.output_files) assert.ok(existsSync(join(dir, f)), f);
  // The server gets a few seconds to answer; on a loaded machine it may miss them, and
  // then both addresses are left out while the files stand.
  if (r.serve_root_url === undefined) {
    assert.equal(r.viewer_url, undefined);
    t.diagnostic('auto-serve did not answer in time; addresses left out');
  } else {
    assert.match(r.serve_root_url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.ok(r.viewer_url.startsWith(r.serve_root_url) && r.viewer_url.endsWith('/a.annotated_viewer.html'));
    assert.equal((await fetch(r.viewer_url)).status, 200);
  }

  const html = await call(client, 'convert', { input: ['a.annotated.ndjson'], format: 'html' });
  assert.equal(html.success, true, JSON.stringify(html));
  assert.equal(html.pdf_paths, undefined);
  assert.deepEqual(html.output_files, ['./a.annotated.html']);
  if (html.viewer_url !== undefined) assert.ok(html.viewer_url.endsWith('/a.annotated.html'));

  // With gzip, each format's answer names exactly the files written: only the combined
  // form's pages are compressed. The format is read as the command reads it.
  for (const [format, files] of [
    ['combined', ['a.pdf', 'a.html.gz', 'a_viewer.html.gz']], ['html', ['a.html']], ['PDF', ['a.pdf']]]) {
    const out = join(dir, `gz-${format}`);
    mkdirSync(out);
    const r = await call(client, 'convert', { input: ['a.annotated.ndjson'], output: out, format, gzip: true });
    assert.equal(r.success, true, JSON.stringify(r));
    const named = files.map((f) => join(out, f.replace('a', 'a.annotated')));
    assert.deepEqual(r.output_files, named, format);
    assert.deepEqual(readdirSync(out).sort(), named.map((f) => f.slice(out.length + 1)).sort(), format);
    if (r.viewer_url !== undefined) assert.ok(r.viewer_url.endsWith(format === 'combined' ? '_viewer.html' : named[0].slice(out.length)));
  }
});

// A document replaces only a regular file of its name: a link there (to a file or a folder)
// fails the call before anything is written, and what it leads to stays as it was.
test('a link where a document goes is refused and nothing is written', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'a.ndjson'), `${line(1, ['10.0.0.1', '10.0.0.2'])}\n`);
  writeFileSync(join(dir, 'notes.txt'), 'mine\n');
  const out = join(dir, 'out');
  mkdirSync(out);
  const { client } = await connect(t, { cwd: dir });
  for (const [format, name, gzip] of [['pdf', 'a.pdf'], ['html', 'a.html'], ['combined', 'a_viewer.html'],
    ['html', 'a.html', true], ['combined', 'a_viewer.html.gz', true]]) {
    symlinkSync(join(dir, 'notes.txt'), join(out, name));
    const r = await call(client, 'convert', { input: ['a.ndjson'], output: out, format, gzip: gzip ?? false });
    assert.equal(r.success, false, format);
    assert.equal(r.error, `Refusing to write ${join(out, name)}: it is a symbolic link or not a regular file; nothing was written.`);
    assert.deepEqual(readdirSync(out), [name], format);
    assert.equal(readFileSync(join(dir, 'notes.txt'), 'utf8'), 'mine\n');
    unlinkSync(join(out, name));
  }
  // A regular file of the document's name is the document's own, and is replaced.
  writeFileSync(join(out, 'a.pdf'), 'old\n');
  const r = await call(client, 'convert', { input: ['a.ndjson'], output: out, format: 'pdf' });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.ok(readFileSync(join(out, 'a.pdf')).subarray(0, 5).equals(Buffer.from('%PDF-')));
});

// The answer names exactly the files in the output folder: gzip chosen by the project file,
// the caller's explicit false over it, and a flow with nothing to draw. Such a flow is no
// failure (its pages are written), but it gets no PDF and a warning that says so.
test('the answer names exactly the files written, with gzip from the project file', async (t) => {
  const dir = scratch(t);
  writeFileSync(join(dir, 'trellisan.toml'), '[convert]\ngzip = true\n');
  writeFileSync(join(dir, 'a.ndjson'), `${line(1, ['10.0.0.1', '10.0.0.2'])}\n`);
  writeFileSync(join(dir, 'empty.ndjson'), '');
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN: '' } });
  const noPdf = '⚠️  No PDF written for empty.ndjson: the flow has nothing to draw.';
  for (const [name, args, files, pdfs, shown] of [
    ['from-file', { input: ['a.ndjson'] }, ['a.pdf', 'a.html.gz', 'a_viewer.html.gz'], ['a.pdf'], 'a_viewer.html'],
    ['caller-off', { input: ['a.ndjson'], gzip: false }, ['a.pdf', 'a.html', 'a_viewer.html'], ['a.pdf'], 'a_viewer.html'],
    ['empty', { input: ['empty.ndjson'] }, ['empty.html.gz', 'empty_viewer.html.gz'], [], 'empty_viewer.html'],
    ['empty-pdf', { input: ['empty.ndjson'], format: 'pdf' }, [], [], null],
  ]) {
    const out = join(dir, name);
    mkdirSync(out);
    const r = await call(client, 'convert', { ...args, output: out });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.deepEqual(r.output_files ?? [], files.map((f) => join(out, f)), name);
    assert.deepEqual(r.pdf_paths ?? [], pdfs.map((f) => join(out, f)), name);
    assert.deepEqual(readdirSync(out).sort(), [...files].sort(), name);
    assert.equal((r.warnings ?? []).includes(noPdf), name.startsWith('empty'), JSON.stringify(r.warnings));
    if (shown === null) assert.equal(r.viewer_url, undefined, name);
    else if (r.viewer_url !== undefined) assert.ok(r.viewer_url.endsWith(`/${shown}`), r.viewer_url);
  }
  // The flag stays a plain boolean: null is no way of leaving it out.
  await assert.rejects(client.callTool({ name: 'convert', arguments: { input: ['a.ndjson'], gzip: null } }),
    /invalid type: null, expected a boolean/);
});
