// Files tshark opens because of an MCP caller's word or path: each is judged as tshark will
// open it (a keytab's type prefix, a key list's file field, a MATE config's includes, the
// entries of a folder preference, the capture itself), so a FIFO or a kernel file fails the
// call at once instead of hanging it; and a key log of real size, far over the limit of the
// program's own side files, still decrypts on every route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, call, connect, scratch, SOURCE_DIR, standInTshark } from './child_tools_support.mjs';
import { EXPLORE_FXT, SIP_CALL } from './explore_project.mjs';

const TLS = join(SOURCE_DIR, 'samples/tls');

// A refused call answers before any child runs; one that hangs fails here, naming itself,
// long before the file's own limit.
async function bounded(client, name, args) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 300000 });
  if (!r.structuredContent) throw new Error(`no structured content: ${JSON.stringify(r)}`);
  return r.structuredContent;
}

// The seven tools that hand a capture to tshark, each with how its answer carries a failure.
function captureTools(dir, cap) {
  const error = (r) => { assert.equal(r.success, false, JSON.stringify(r)); return r.error; };
  const fxt = join(dir, 'explore.fxt.xml');
  return [
    ['explore', { input: [cap], fxt_file: fxt, output_dir: join(dir, 'out') }, error],
    ['extract_sessions', { input: [cap], fxt_file: fxt, output_dir: join(dir, 'out') }, error],
    ['extract_fields', { pcap_file: cap }, error],
    ['query_fields', { pcap_file: cap, fields: ['sip.Method'] }, error],
    ['extract_endpoints', { pcap_file: cap }, error],
    ['analyze_capture', { pcap_file: cap }, error],
    ['validate_fxt', { fxt_file: fxt, pcap_file: cap }, (r) => {
      const errors = r.issues.filter((i) => i.severity === 'error');
      if (errors.length) {
        assert.equal(r.valid, false);
        assert.equal(errors.length, 1, JSON.stringify(r.issues));
        return errors[0].message;
      }
      // A capture that cannot be read leaves the template's own verdict standing: it is only
      // warned about.
      assert.equal(r.valid, true, JSON.stringify(r.issues));
      const skipped = r.issues.filter((i) => i.message.startsWith('PCAP validation skipped: '));
      assert.equal(skipped.length, 1, JSON.stringify(r.issues));
      assert.equal(skipped[0].severity, 'warning');
      return skipped[0].message.slice('PCAP validation skipped: '.length);
    }],
  ];
}

// A folder with the SIP call, an explore template, a FIFO and the files the words name.
function hostileFolder(t) {
  const dir = scratch(t);
  copyFileSync(SIP_CALL, join(dir, 'call.pcap'));
  writeFileSync(join(dir, 'explore.fxt.xml'), EXPLORE_FXT);
  execFileSync('mkfifo', [join(dir, 'fifo')]);
  writeFileSync(join(dir, 'm.cfg'), `#include ${join(dir, 'fifo')}\n`);
  mkdirSync(join(dir, 'ef'));
  execFileSync('mkfifo', [join(dir, 'ef', 'a.ewh')]);
  writeFileSync(join(dir, 'k.log'), readFileSync(join(TLS, 'keys.log')));
  return dir;
}

test('a word naming a file tshark would wait on for ever is refused at once, in list and string form', async (t) => {
  const dir = hostileFolder(t);
  const fifo = join(dir, 'fifo');
  // Each row: the words, the item the refusal names, and a text only these words would give tshark.
  const WORDS = [
    [['-H', '/proc/self/pagemap'], '-H', 'pagemap'],
    [['-K', `FILE:${fifo}`], '-K', 'FILE:'],
    [['-o', `kerberos.file:FILE:${fifo}`], '-o kerberos.file', 'kerberos.file'],
    [['-o', `tls.keys_list:127.0.0.2,443,http,${fifo}`], '-o tls.keys_list', 'keys_list'],
    [['-o', `mate.config:${join(dir, 'm.cfg')}`], '-o mate.config', 'mate.config'],
    [['-o', `etch.file:${join(dir, 'ef')}`], '-o etch.file', 'etch.file'],
    // tshark 4.0 knows "ssl." only in lower case; this name would fail the run with no notice.
    [['-o', `SSL.keylog_file:${join(dir, 'k.log')}`], '-o SSL.keylog_file', 'keylog_file'],
  ];
  const fake = standInTshark(dir, 'exit 1');
  const cap = join(dir, 'call.pcap');
  const before = readdirSync(dir).sort();
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TSHARK_PATH: fake.path } });
  const sentence = (item) => new RegExp(`^tshark argument '${item.replace('.', '\\.')}' is not accepted through MCP: [^;]+$`);
  for (const [list, item, trace] of WORDS) {
    const text = list.map((w) => `'${w}'`).join(' ');
    for (const [tool, args, refused] of captureTools(dir, cap))
      for (const tshark_args of [list, text]) {
        const r = await bounded(client, tool, { ...args, tshark_args });
        assert.match(refused(r), sentence(item), `${tool} ${JSON.stringify(tshark_args)}`);
      }
    // materialize_config must not store them for later runs either.
    const stored = await bounded(client, 'materialize_config', { pcap_file: cap, tshark_arg: list });
    assert.equal(stored.success, false);
    assert.match(stored.error, sentence(item), JSON.stringify(list));
    const log = existsSync(fake.log) ? readFileSync(fake.log, 'utf8') : '';
    assert.ok(!log.includes(trace), `tshark received ${list.join(' ')}`);
  }
  assert.deepEqual(readdirSync(dir).sort(), [...before, ...(existsSync(fake.log) ? ['tshark.log'] : [])].sort());
});

test('a capture that is a FIFO, a kernel file or no file fails every tool at once, naming it', async (t) => {
  const dir = hostileFolder(t);
  const fake = standInTshark(dir, 'exit 1');
  const { client } = await connect(t, {
    cwd: dir,
    env: { TRELLISAN_TSHARK_PATH: fake.path, TRELLISAN_CAPINFOS_PATH: fake.path, TRELLISAN_MERGECAP_PATH: fake.path },
  });
  const fifo = join(dir, 'fifo');
  const gone = join(dir, 'gone.pcap');
  const FIFO = 'it is a FIFO, not a regular file';
  const KERNEL = "it is a file of the kernel's own (/proc, /sys or the like), not an ordinary file";
  for (const [cap, why] of [[fifo, FIFO], [gone, 'it does not exist']])
    for (const [tool, args, refused] of captureTools(dir, cap))
      assert.equal(refused(await bounded(client, tool, args)), `Cannot read capture ${cap}: ${why}`, tool);
  // A name that is missing is never handed on, however many captures come with it: a FIFO
  // could take the name before a tool opens it.
  const merged = await bounded(client, 'explore', {
    input: [join(dir, 'call.pcap'), gone], merge_inputs: true, fxt_file: join(dir, 'explore.fxt.xml'),
    output_dir: join(dir, 'out'),
  });
  assert.equal(merged.error, `Cannot read capture ${gone}: it does not exist`);
  // A link is judged by what it reaches. What a glob expands to is judged the same way, and
  // left out with generate's notice, as a found capture is.
  symlinkSync('/proc/self/pagemap', join(dir, 'linked.pcap'));
  const args = { fxt_file: join(dir, 'explore.fxt.xml'), output_dir: join(dir, 'out') };
  const linkedRun = await bounded(client, 'extract_sessions', { ...args, input: [join(dir, 'linked.pcap')] });
  assert.equal(linkedRun.error, `Cannot read capture ${join(dir, 'linked.pcap')}: ${KERNEL}`);
  const globbed = await bounded(client, 'explore', { ...args, input: ['/proc/self/pagem*'] });
  assert.equal(globbed.error, 'No readable captures found: 1 found capture was skipped (see warnings). '
    + 'Name a capture tshark can read in `input`, or a pattern that finds one.');
  assert.ok(globbed.warnings.includes(`⚠️  Skipping capture /proc/self/pagemap: ${KERNEL}`), JSON.stringify(globbed));
  const linked = await bounded(client, 'materialize_config', { pcap_file: join(dir, 'linked.pcap') });
  assert.equal(linked.error, `Cannot read capture ${join(dir, 'linked.pcap')}: ${KERNEL}`);
  // validate_fxt still checks the template, whose field check asks tshark for its fields;
  // no run reads a capture.
  const runs = existsSync(fake.log) ? readFileSync(fake.log, 'utf8').split('\n').filter(Boolean) : [];
  assert.ok(runs.every((words) => words.split(' ').includes('-G')), runs.join('\n'));
  assert.ok(!runs.some((words) => words.includes('gone.pcap')), runs.join('\n'));
  assert.equal(existsSync(join(dir, 'out')), false);
  assert.equal(existsSync(join(dir, 'trellisan.toml')), false);
});

test('materialize_config refuses key files tshark would wait on, writing nothing', async (t) => {
  const dir = hostileFolder(t);
  const p = scratch(t, 'trellisan-proj-');
  copyFileSync(SIP_CALL, join(p, 'call.pcap'));
  const fifo = join(dir, 'fifo');
  const fake = standInTshark(dir, 'exit 1');
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TSHARK_PATH: fake.path } });
  for (const [key, value, item] of [
    ['keylog_file', fifo, '-o tls.keylog_file'],
    ['keylog_file', '/dev/zero', '-o tls.keylog_file'],
    ['keylog_file', '/proc/self/pagemap', '-o tls.keylog_file'],
    ['keytab_file', `FILE:${fifo}`, '-o kerberos.file'],
  ]) {
    const r = await bounded(client, 'materialize_config', { pcap_file: join(p, 'call.pcap'), [key]: value });
    assert.equal(r.success, false, `${key} ${value}`);
    assert.ok(r.error.startsWith(`${key} ${value} is not accepted through MCP: runs of the project would refuse '${item}' because `),
      r.error);
    assert.equal(r.error.includes(';'), false, r.error);
  }
  assert.deepEqual(readdirSync(p), ['call.pcap']);
  assert.equal(existsSync(fake.log), false, 'no tshark run');
});

test('analyze_capture beside a key log linked to /proc/self/pagemap skips it with its warning', async (t) => {
  const dir = scratch(t);
  copyFileSync(join(TLS, 'tls.pcap'), join(dir, 'tls.pcap'));
  symlinkSync('/proc/self/pagemap', join(dir, 'sslkeylog.txt'));
  const { client } = await connect(t, { cwd: dir });
  const r = await bounded(client, 'analyze_capture', { pcap_file: join(dir, 'tls.pcap') });
  assert.equal(r.success, true, JSON.stringify(r));
  const skipped = r.warnings.filter((w) => w.startsWith('Skipped '));
  assert.deepEqual(skipped, [`Skipped ${join(dir, 'sslkeylog.txt')} beside the capture as decryption material: it is a file `
    + "of the kernel's own (/proc, /sys or the like), not an ordinary file. Only trellisan's own command line passes it "
    + '(--tshark-arg), if tshark can read it there.']);
  assert.equal(r.warnings.some((w) => w.startsWith('Auto-applied decryption material')), false);
});

// The sample's key log behind 5 MiB of comment lines: a reader that stops early finds no key.
function bigKeyLog(path) {
  const keys = readFileSync(join(TLS, 'keys.log'), 'utf8');
  const line = `# ${'padding of a long browsing session '.repeat(3)}\n`;
  writeFileSync(path, line.repeat(Math.ceil((5 << 20) / line.length)) + keys);
}

function flowLines(dir) {
  const found = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name));
      else if (e.name === 'tls.ndjson') found.push(join(d, e.name));
    }
  };
  walk(dir);
  assert.equal(found.length, 1, `one flow in ${dir}`);
  return readFileSync(found[0], 'utf8').split('\n').filter((l) => l.trim()).length;
}

// A stand-in in front of the real tshark that notes what each run is told to read.
function readRecorder(dir) {
  const reads = join(dir, 'reads.log');
  const fake = standInTshark(dir, `for a in "$@"; do case "$a" in -r*) printf '%s\\n' "$a" >> '${reads}' ;; esac; done\n`
    + 'exec tshark "$@"');
  return { path: fake.path, reads };
}

// Every tshark run of a call (the server's own and those of its child runs) reads the capture
// through the descriptor that was judged, never again by its path, which may name a FIFO by then.
function readsOnlyJudgedDescriptors(recorder) {
  const reads = readFileSync(recorder.reads, 'utf8').split('\n').filter(Boolean);
  assert.ok(reads.length > 0);
  for (const word of reads) assert.match(word, /^-r\/dev\/fd\/\d+$/);
}

test('a 5 MiB key log decrypts the TLS sample from MCP tshark_args and from a materialized project', async (t) => {
  const dir = scratch(t);
  for (const f of ['tls.pcap', 'explore.fxt.xml']) copyFileSync(join(TLS, f), join(dir, f));
  bigKeyLog(join(dir, 'big-keys.log'));
  const recorder = readRecorder(dir);
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TSHARK_PATH: recorder.path } });
  const words = ['-o', `tls.keylog_file:${join(dir, 'big-keys.log')}`];
  for (const [tshark_args, lines] of [[undefined, 4], [words, 26], [words.join(' '), 26]]) {
    const out = join(dir, `out-${lines}-${typeof tshark_args}`);
    const r = await call(client, 'explore', {
      input: [join(dir, 'tls.pcap')], fxt_file: join(dir, 'explore.fxt.xml'), output_dir: out, format: ['ndjson'],
      ...(tshark_args ? { tshark_args } : {}),
    });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(flowLines(out), lines, JSON.stringify(tshark_args));
  }
  readsOnlyJudgedDescriptors(recorder);

  // A project of its own, its key log named relative to it: the runs that read it decrypt.
  const p = scratch(t, 'trellisan-proj-');
  copyFileSync(join(TLS, 'tls.pcap'), join(p, 'tls.pcap'));
  bigKeyLog(join(p, 'big-keys.log'));
  const m = await call(client, 'materialize_config', { pcap_file: join(p, 'tls.pcap'), template: 'tls', keylog_file: 'big-keys.log' });
  assert.equal(m.success, true, JSON.stringify(m));
  readsOnlyJudgedDescriptors(recorder);
  execFileSync(BIN, ['generate', '--format', 'ndjson'], { cwd: p, stdio: 'pipe', env: { ...process.env, TRELLISAN_NO_WELCOME: '1' } });
  assert.equal(flowLines(join(p, 'output')), 26);
});
