// materialize_config through the SDK client: a capture directory becomes a project with its
// templates, trellisan.toml and .gitignore; refusals write nothing and keys never leak.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, unlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { BIN, connect, call, scratch, standInTshark, udpPcap, SOURCE_DIR } from './child_tools_support.mjs';

const SIP = join(SOURCE_DIR, 'tests/fixtures/captures/sip_udp_one.pcap');
// A valid explore template of the project's own (the real sample's, marked).
const EXPLORE = `${readFileSync(join(SOURCE_DIR, 'samples/bgp/explore.fxt.xml'), 'utf8')}<!-- mine -->\n`;

// A samples folder with bgp/explore.fxt.xml and bgp/sessions.fxt.xml taken from the real sample.
function samplesDir(t) {
  const dir = scratch(t, 'trellisan-samples-');
  mkdirSync(join(dir, 'bgp'));
  for (const f of ['explore.fxt.xml', 'sessions.fxt.xml'])
    copyFileSync(join(SOURCE_DIR, 'samples/bgp', f), join(dir, 'bgp', f));
  return dir;
}

function project(t) {
  const p = scratch(t, 'trellisan-proj-');
  copyFileSync(SIP, join(p, 'sip.pcap'));
  return p;
}

function parseToml(path) {
  const out = execFileSync('python3', ['-c',
    'import sys, json, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))', path]);
  return JSON.parse(out.toString());
}

test('a directory, an unknown sample or a file not named trellisan.toml fails early and writes nothing', async (t) => {
  const samples = samplesDir(t);
  const p = project(t);
  const { client } = await connect(t, { env: { TRELLISAN_SAMPLES_DIR: samples } });
  const dir = await call(client, 'materialize_config', { pcap_file: p });
  assert.equal(dir.success, false);
  assert.equal(dir.error, `Cannot read capture ${p}: Is a directory (os error 21)`);
  assert.deepEqual(dir.messages ?? [], []);
  assert.equal(dir.gitignore_action, 'not_applicable');
  assert.equal(dir.null_decipher, 'not_applicable');

  for (const name of ['..', '.', 'nope', ' ../bgp ']) {
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), template: name });
    assert.equal(r.success, false);
    assert.ok(r.error.startsWith(`Unknown template \`${name.trim()}\`:`), r.error);
    assert.deepEqual(r.template_copied ?? [], []);
  }

  // Later runs read only trellisan.toml: any other name is refused before the template copy,
  // with force too, and leaves its folder as it was (no folder made, no .gitignore).
  const home = scratch(t, 'trellisan-home-');
  writeFileSync(join(home, 'rc'), 'keep\n');
  const snapshot = () => readdirSync(home, { recursive: true }).sort()
    .map((f) => [f, lstatSync(join(home, f)).isFile() ? readFileSync(join(home, f), 'utf8') : null]);
  const before = snapshot();
  for (const [name, force] of [['.bash_profile', false], ['rc', true], ['x.toml', false], ['sub/x.toml', true],
    ['trellisan.toml.bak', false], ['cfg\n*.toml', false]]) {
    const output_path = join(home, name);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), template: 'bgp', output_path, force });
    assert.equal(r.success, false, name);
    assert.equal(r.error, `Refusing to write ${output_path}: a project file is named trellisan.toml; nothing was written.`);
    assert.deepEqual(r.messages ?? [], [], name);
    assert.deepEqual(r.template_copied ?? [], [], name);
    assert.equal(r.gitignore_action, 'not_applicable');
    assert.deepEqual(snapshot(), before, name);
  }
  assert.deepEqual(readdirSync(p), ['sip.pcap']);
});

test('a plain capture with a sample writes the project files; a second call refuses', async (t) => {
  const samples = samplesDir(t);
  const p = project(t);
  const { client } = await connect(t, { env: { TRELLISAN_SAMPLES_DIR: samples } });
  const args = { pcap_file: join(p, 'sip.pcap'), template: 'bgp', timestamp_format: 'DELTA' };
  const r = await call(client, 'materialize_config', args);
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(r.written_to, join(p, 'trellisan.toml'));
  assert.deepEqual(r.template_copied, [join(p, 'explore.fxt.xml'), join(p, 'sessions.fxt.xml')]);
  assert.equal(r.gitignore_action, 'written');
  assert.equal(r.null_decipher, 'not_applicable');
  assert.deepEqual(r.auto_applied_tshark_args ?? [], []);
  assert.equal(r.fxt_validation.length, 2);
  assert.ok(r.fxt_validation.every((e) => e.valid));
  assert.equal(readFileSync(join(p, 'trellisan.toml'), 'utf8'),
    '[generate]\noutput = "output/"\ntimestamp-format = "relative-previous"\n\n[clean]\noutput = "output/"\n');
  assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), '/output/\n');
  assert.ok(r.messages.includes('Wrote .gitignore covering the output directory (line `/output/`).'), r.messages);
  assert.equal(statSync(join(p, 'trellisan.toml')).mode & 0o077, statSync(join(p, '.gitignore')).mode & 0o077);

  // An existing trellisan.toml without force is refused before any template is copied.
  writeFileSync(join(p, 'explore.fxt.xml'), EXPLORE);
  unlinkSync(join(p, 'sessions.fxt.xml'));
  const listing = (dir) => readdirSync(dir).sort().map((f) => [f, readFileSync(join(dir, f), 'utf8')]);
  const before = listing(p);
  const again = await call(client, 'materialize_config', args);
  assert.equal(again.success, false);
  assert.equal(again.error, undefined);
  assert.equal(again.gitignore_action, 'not_applicable');
  assert.equal(again.messages.at(-1), `Refusing to overwrite existing ${join(p, 'trellisan.toml')} (pass force=true to override).`);
  assert.ok(!again.messages.some((m) => /^(Copied|Kept existing) /.test(m)), JSON.stringify(again.messages));
  assert.deepEqual(again.template_copied ?? [], []);
  assert.deepEqual(listing(p), before);

  // A template that cannot be copied (a FIFO of its name) takes back the copy made before it.
  const q = project(t);
  execFileSync('mkfifo', [join(q, 'sessions.fxt.xml')]);
  const fifo = await call(client, 'materialize_config', { ...args, pcap_file: join(q, 'sip.pcap') });
  assert.equal(fifo.success, false);
  assert.match(fifo.error, /^Failed to copy .*sessions\.fxt\.xml to .*sessions\.fxt\.xml: /);
  assert.deepEqual(readdirSync(q).sort(), ['sessions.fxt.xml', 'sip.pcap']);

  // A capture path that is a FIFO is named as one, not as missing; nothing is written.
  execFileSync('mkfifo', [join(q, 'fifo.pcap')]);
  const notCapture = await call(client, 'materialize_config', { pcap_file: join(q, 'fifo.pcap') });
  assert.equal(notCapture.success, false);
  assert.match(notCapture.error, /fifo\.pcap: it is a FIFO, not a regular file$/);
  assert.deepEqual(readdirSync(q).sort(), ['fifo.pcap', 'sessions.fxt.xml', 'sip.pcap']);
});

test('broken templates refuse before any tshark run; refused tshark arguments write nothing', async (t) => {
  const p = project(t);
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: tshark.path } });
  writeFileSync(join(p, 'explore.fxt.xml'), EXPLORE);
  writeFileSync(join(p, 'sessions.fxt.xml'), '<fxt><session-type name="x"></fxt>');
  const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap') });
  assert.equal(r.success, false);
  assert.equal(r.error, undefined);
  assert.equal(r.messages.at(-1),
    "Destination directory contains FXTs with structural errors; refusing to write trellisan.toml until they're fixed.");
  assert.deepEqual(r.fxt_validation.map((e) => e.valid), [true, false]);
  assert.ok(r.fxt_validation[1].issues.length > 0);
  assert.ok(r.fxt_validation[1].issues.every((i) => i.severity === 'error'));
  assert.equal(existsSync(tshark.log), false, 'no tshark run');
  assert.equal(existsSync(join(p, 'trellisan.toml')), false);

  const q = project(t);
  const refused = await call(client, 'materialize_config',
    { pcap_file: join(q, 'sip.pcap'), tshark_arg: ['-X', 'lua_script:x.lua'] });
  assert.equal(refused.success, false);
  assert.equal(refused.error,
    "tshark argument '-X lua_script' is not accepted through MCP: it loads code");
  assert.equal(existsSync(tshark.log), false);
  assert.deepEqual(readdirSync(q), ['sip.pcap']);
});

test('UE keys: a private file listed in .gitignore, no key digits in the answer, a recipe tshark takes', async (t) => {
  const p = project(t);
  // The real tshark behind a wrapper that notes each run's status and what it said on stderr.
  const bin = scratch(t, 'trellisan-bin-');
  const runs = join(bin, 'runs.log');
  const said = join(bin, 'stderr.log');
  writeFileSync(join(bin, 'tshark'), `#!/bin/sh\ntshark "$@" 2>"${bin}/err.$$"\nrc=$?\n`
    + `cat "${bin}/err.$$" >&2\ncat "${bin}/err.$$" >> '${said}'\nrm -f "${bin}/err.$$"\n`
    + `echo "$rc $*" >> '${runs}'\nexit $rc\n`);
  chmodSync(join(bin, 'tshark'), 0o755);
  const { client } = await connect(t, { env: { SPDLOG_LEVEL: 'trace', TRELLISAN_TSHARK_PATH: join(bin, 'tshark') } });
  const key = '0X00112233445566778899aabbccddeeff';
  const r = await call(client, 'materialize_config', {
    pcap_file: join(p, 'sip.pcap'), template: 'sip-rtp',
    pdcp_nr_keys: [{ ueid: 1, up_cipher_key: key }], pdcp_lte_keys: [{ ueid: 2, rrc_cipher_key: key, up_cipher_key: key, up_integrity_key: key }],
  });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(statSync(join(p, 'trellisan.toml')).mode & 0o777, 0o600);
  assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), '/output/\n/trellisan.toml\n');
  assert.ok(!JSON.stringify(r).includes('00112233445566778899'), JSON.stringify(r));
  assert.ok(!client.stderrText().includes('00112233445566778899'));
  assert.ok(r.auto_applied_tshark_args.includes(
    'uat:pdcp_nr_ue_keys:"1","<redacted>","<redacted>","<redacted>","<redacted>"'), JSON.stringify(r));
  assert.ok(r.messages.includes(
    `🔐 ${join(p, 'trellisan.toml')} holds PDCP key material: written with mode 0600 and listed in .gitignore.`));
  const toml = parseToml(join(p, 'trellisan.toml'));
  const written = toml.defaults['tshark-arg'];
  assert.ok(written.includes('uat:pdcp_nr_ue_keys:"1","","00112233445566778899aabbccddeeff","",""'));
  // The LTE row has as many fields as this tshark's table takes (four in 4.0, without the UP
  // integrity key); a key left out is named.
  const lte = written.find((a) => a.startsWith('uat:pdcp_lte_ue_keys:'));
  assert.ok(lte.startsWith(`uat:pdcp_lte_ue_keys:"2","${key.slice(2)}","${key.slice(2)}","`), lte);
  assert.equal(lte.split(',').length < 5,
    r.messages.includes("ℹ️ LTE UEId 2: this tshark's pdcp_lte_ue_keys table has no UP integrity key field; that key is left out."),
    JSON.stringify(r.messages));
  assert.ok(r.auto_applied_tshark_args.includes(`uat:pdcp_lte_ue_keys:"2"${',"<redacted>"'.repeat(lte.split(',').length - 1)}`));
  writeFileSync(said, '');

  // Every run with the recipe, the verification probes and then the project's own commands
  // in its folder, is one tshark accepts.
  const keyed = () => readFileSync(runs, 'utf8').split('\n').filter((l) => l.includes('_ue_keys:'));
  const probes = keyed();
  for (const table of ['pdcp_nr_ue_keys', 'pdcp_lte_ue_keys'])
    assert.ok(probes.some((l) => l.includes(table)), `${table} probed: ${probes.join('\n')}`);
  const env = { ...process.env, HOME: scratch(t), TRELLISAN_NO_WELCOME: '1', TRELLISAN_TSHARK_PATH: join(bin, 'tshark') };
  execFileSync(BIN, ['protocols', '--input=sip.pcap', '--output=p.json'], { cwd: p, env, stdio: 'pipe' });
  execFileSync(BIN, ['generate'], { cwd: p, env, stdio: 'pipe' });
  assert.ok(readdirSync(join(p, 'output')).length > 0);
  const all = keyed();
  assert.ok(all.length > probes.length);
  for (const line of all) assert.ok(line.startsWith('0 '), line);
  // No run of the project warns about the rows' shape.
  assert.ok(!readFileSync(said, 'utf8').includes('More fields than required'), readFileSync(said, 'utf8'));

  // A key holding a quote, a comma and a backslash stays one field of a row of the table's
  // field count: tshark reads it back whole (and refuses it as no key), never as more fields.
  const q = project(t);
  const odd = await call(client, 'materialize_config',
    { pcap_file: join(q, 'sip.pcap'), template: 'sip-rtp', pdcp_lte_keys: [{ ueid: 1, rrc_cipher_key: 'ab"cd,ef\\' }] });
  assert.equal(odd.success, true, JSON.stringify(odd));
  const fields = lte.split(',').length;
  const row = parseToml(join(q, 'trellisan.toml')).defaults['tshark-arg'].find((a) => a.startsWith('uat:pdcp_lte_ue_keys:'));
  assert.equal(row, `uat:pdcp_lte_ue_keys:"1","ab\\x22cd,ef\\x5c"${',""'.repeat(fields - 2)}`);
  assert.ok(odd.auto_applied_tshark_args.includes(`uat:pdcp_lte_ue_keys:"1"${',"<redacted>"'.repeat(fields - 1)}`),
    JSON.stringify(odd.auto_applied_tshark_args));
  assert.ok(!JSON.stringify(odd).includes('cd,ef') && !client.stderrText().includes('cd,ef'));
  writeFileSync(said, '');
  assert.notEqual(spawnSync(BIN, ['generate'], { cwd: q, env, stdio: 'pipe' }).status, 0);
  assert.ok(readFileSync(said, 'utf8').includes('Invalid key string (ab"cd,ef\\)'), readFileSync(said, 'utf8'));
  assert.ok(!readFileSync(said, 'utf8').includes('More fields than required'));
});

test('odd output text reads back; output_path replaces only a regular trellisan.toml, in any folder', async (t) => {
  const p = project(t);
  const { client } = await connect(t);
  // Without .gitignore management the line break is only a TOML text.
  const r = await call(client, 'materialize_config',
    { pcap_file: join(p, 'sip.pcap'), output_dir: 'a\nb"\\\t', tshark_arg: ['-d', 'media_type==a"b\\,json'], write_gitignore: false });
  assert.equal(r.success, true, JSON.stringify(r));
  const toml = parseToml(join(p, 'trellisan.toml'));
  assert.equal(toml.generate.output, 'a\nb"\\\t');
  assert.equal(toml.clean.output, 'a\nb"\\\t');
  assert.deepEqual(toml.defaults['tshark-arg'], ['-d', 'media_type==a"b\\,json']);

  const q = project(t);
  writeFileSync(join(q, 'target.toml'), 'keep me\n');
  symlinkSync(join(q, 'target.toml'), join(q, 'trellisan.toml'));
  const link = await call(client, 'materialize_config',
    { pcap_file: join(q, 'sip.pcap'), output_path: join(q, 'trellisan.toml'), force: true });
  assert.equal(link.success, false);
  assert.equal(link.messages.at(-1), `Refusing to write ${join(q, 'trellisan.toml')}: it is a symbolic link or not a regular file.`);
  assert.equal(readFileSync(join(q, 'target.toml'), 'utf8'), 'keep me\n');
  assert.ok(lstatSync(join(q, 'trellisan.toml')).isSymbolicLink());
  assert.equal(existsSync(join(q, '.gitignore')), false);

  // A trellisan.toml in a folder of the caller's choosing is written there, with its
  // templates and .gitignore; with force a second call replaces it.
  const elsewhere = join(q, 'p', 'trellisan.toml');
  const made = await call(client, 'materialize_config', { pcap_file: join(q, 'sip.pcap'), output_path: elsewhere, template: 'bgp' });
  assert.equal(made.success, true, JSON.stringify(made));
  assert.equal(made.written_to, elsewhere);
  assert.deepEqual(readdirSync(join(q, 'p')).sort(), ['.gitignore', 'explore.fxt.xml', 'sessions.fxt.xml', 'trellisan.toml']);
  writeFileSync(elsewhere, '# edited\n');
  const replaced = await call(client, 'materialize_config', { pcap_file: join(q, 'sip.pcap'), output_path: elsewhere, force: true });
  assert.equal(replaced.success, true, JSON.stringify(replaced));
  assert.equal(parseToml(elsewhere).generate.output, 'output/');

  // force replaces a regular file; an invalid timestamp writes nothing.
  const bad = await call(client, 'materialize_config',
    { pcap_file: join(p, 'sip.pcap'), force: true, timestamp_format: 'sometimes' });
  assert.equal(bad.success, false);
  assert.match(bad.error, /^Invalid timestamp_format: Unknown timestamp format: 'sometimes'/);
  assert.equal(parseToml(join(p, 'trellisan.toml')).generate.output, 'a\nb"\\\t');
  writeFileSync(join(p, 'hosts.txt'), '10.0.0.1 a\n');
  writeFileSync(join(p, '.gitignore'), 'node_modules');
  const forced = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), force: true });
  assert.equal(forced.success, true);
  assert.equal(forced.gitignore_action, 'appended');
  assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), 'node_modules\n/output/\n');
  assert.deepEqual(parseToml(join(p, 'trellisan.toml')).generate, { output: 'output/', 'hosts-file': 'hosts.txt' });
});

test('what analyze_capture recommends, materialize_config does: loopback "-lo.pcap", the gtp sample', async (t) => {
  const d = scratch(t);
  udpPcap(join(d, '-lo.pcap'), { src: [127, 0, 0, 1], dst: [127, 0, 0, 1] });
  copyFileSync(join(SOURCE_DIR, 'samples/gtp/gtp.pcap'), join(d, 'gtp.pcap'));
  const { client } = await connect(t, { cwd: d });

  const lo = await call(client, 'analyze_capture', { pcap_file: '-lo.pcap' });
  assert.equal(lo.axis_recommendation?.recommended_axis, 'port', JSON.stringify(lo));
  const written = await call(client, 'materialize_config', { pcap_file: '-lo.pcap' });
  assert.equal(written.success, true, JSON.stringify(written));
  assert.ok(written.messages.includes('Detected loopback/same-host traffic; including [generate].axis = "port".'),
    JSON.stringify(written.messages));
  assert.equal(parseToml(join(d, 'trellisan.toml')).generate.axis, 'port');

  // The gtp sample names its templates its own way; the suggestion still sets up a project.
  const gtp = await call(client, 'analyze_capture', { pcap_file: 'gtp.pcap' });
  const step = gtp.next_steps.find((s) => s.tool === 'materialize_config');
  const template = step.description.match(/template: "([^"]*)"/)[1];
  assert.equal(template, 'gtp', JSON.stringify(gtp.next_steps));
  const p = project(t);
  copyFileSync(join(d, 'gtp.pcap'), join(p, 'gtp.pcap'));
  const r = await call(client, 'materialize_config', { pcap_file: join(p, 'gtp.pcap'), template });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(r.template_copied, [join(p, 'explore.fxt.xml'), join(p, 'sessions.fxt.xml')]);
  // The pair `new gtp` renders (its README and trellisan.toml name it), whatever file the text names.
  assert.deepEqual(r.messages.slice(0, 2), ['Copied gtp-inner.fxt.xml from sample `gtp` as explore.fxt.xml.',
    'Copied GTP-inner_sessions.fxt.xml from sample `gtp` as sessions.fxt.xml.']);
  for (const [copy, source] of [['explore', 'gtp-inner'], ['sessions', 'GTP-inner_sessions']])
    assert.equal(readFileSync(join(p, `${copy}.fxt.xml`), 'utf8'),
      readFileSync(join(SOURCE_DIR, `samples/gtp/${source}.fxt.xml`), 'utf8'));
});

test('a text later runs could not read, or a .gitignore line it does not mean, is refused before any write', async (t) => {
  const samples = samplesDir(t);
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_SAMPLES_DIR: samples, TRELLISAN_TSHARK_PATH: tshark.path } });
  const big = `/keys/${'k'.repeat(10 << 20)}.log`;
  const cases = [
    [{ keylog_file: big }, 'keylog_file is too long: trellisan.toml would be larger than 1 MiB, which later runs refuse to read; nothing was written.'],
    [{ tshark_arg: ['-d', `udp.port==5,${big}`] }, 'tshark_arg is too long: trellisan.toml would be larger than 1 MiB, which later runs refuse to read; nothing was written.'],
    // Half a MiB, written twice (in [generate] and in [clean]).
    [{ output_dir: 'o'.repeat(600 * 1024), write_gitignore: false }, 'output_dir is too long: trellisan.toml would be larger than 1 MiB, which later runs refuse to read; nothing was written.'],
    [{ output_dir: 'out\n*\n!x' }, 'output_dir holds a line break or another control character, which a .gitignore line cannot hold; nothing was written.'],
    [{ output_dir: 'out\u0085/' }, 'output_dir holds a line break or another control character, which a .gitignore line cannot hold; nothing was written.'],
  ];
  for (const [args, error] of cases) {
    const p = project(t);
    writeFileSync(join(p, '.gitignore'), 'node_modules\n');
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), template: 'bgp', ...args });
    const shown = JSON.stringify(args).slice(0, 80);
    assert.equal(r.success, false, shown);
    assert.equal(r.error, error, shown);
    assert.deepEqual(r.messages ?? [], [], shown);
    assert.equal(r.gitignore_action, 'not_applicable');
    assert.deepEqual(readdirSync(p).sort(), ['.gitignore', 'sip.pcap'], shown);
    assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), 'node_modules\n', shown);
  }
  assert.equal(existsSync(tshark.log), false, 'no tshark run');
});

test('gitignore_action tells what this run did to .gitignore, the key file\'s entry included', async (t) => {
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: tshark.path } });
  const keys = { pdcp_lte_keys: [{ ueid: 2, up_cipher_key: '00112233445566778899aabbccddeeff' }] };
  const cases = [
    // [.gitignore before (null: none), arguments, action, .gitignore after]
    [null, keys, 'written', '/output/\n/trellisan.toml\n'],
    ['output/\n', keys, 'appended', 'output/\n/trellisan.toml\n'],
    ['output\ntrellisan.toml\n', keys, 'already_covers_output', 'output\ntrellisan.toml\n'],
    ['output/\n', {}, 'already_covers_output', 'output/\n'],
    ['output/\n', { ...keys, write_gitignore: false }, 'skipped_by_request', 'output/\n'],
  ];
  for (const [before, args, action, after] of cases) {
    const p = project(t);
    if (before !== null) writeFileSync(join(p, '.gitignore'), before);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), ...args });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.gitignore_action, action, `${before} ${JSON.stringify(args)}`);
    assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), after);
  }
});

test('each .gitignore line ignores exactly the output folder, whatever its name', async (t) => {
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: tshark.path } });
  // Each row: output_dir, the line written, and neighbours its pattern must leave alone.
  const cases = [
    ['*', '/\\*/', ['out', 'x']],
    ['#out', '/#out/', ['out']],
    ['!out', '/!out/', ['out']],
    ['a b ', '/a b /', ['a b', 'a']],
    ['[x]', '/\\[x]/', ['x']],
    ['sub/o?t/', '/sub/o\\?t/', ['sub/out', 'out']],
    ['back\\slash', '/back\\\\slash/', ['backslash']],
  ];
  for (const [output, line, neighbours] of cases) {
    const p = project(t);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), output_dir: output });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.gitignore_action, 'written');
    assert.ok(r.messages.includes(`Wrote .gitignore covering the output directory (line \`${line}\`).`), r.messages);
    assert.equal(readFileSync(join(p, '.gitignore'), 'utf8'), `${line}\n`);
    execFileSync('git', ['init', '-q', p]);
    const ignored = (rel) => {
      try {
        execFileSync('git', ['-C', p, 'check-ignore', '-q', '--no-index', rel]);
        return true;
      } catch (e) {
        if (e.status === 1) return false;
        throw e;
      }
    };
    const folder = output.replace(/\/+$/, '');
    for (const dir of [folder, ...neighbours]) {
      mkdirSync(join(p, dir), { recursive: true });
      writeFileSync(join(p, dir, 'f'), '');
    }
    assert.equal(ignored(`${folder}/f`), true, output);
    for (const n of neighbours) assert.equal(ignored(`${n}/f`), false, `${output} ignores ${n}`);
    for (const kept of ['sip.pcap', 'trellisan.toml', '.gitignore']) assert.equal(ignored(kept), false, `${output} ${kept}`);
    // A second run finds its own line.
    const again = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), output_dir: output, force: true });
    assert.equal(again.gitignore_action, 'already_covers_output', output);
  }
  // Folders no line of the project's .gitignore can name are reported, not written.
  for (const [output, reason] of [
    ['.', 'the output directory is the project directory itself, so no .gitignore line can name it alone'],
    ['a/../b', 'a/../b is not inside the project directory, so no .gitignore line there can name it'],
  ]) {
    const p = project(t);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), output_dir: output });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.gitignore_action, 'not_applicable');
    assert.ok(r.messages.includes(`.gitignore management failed: ${reason}`), r.messages);
    assert.equal(existsSync(join(p, '.gitignore')), false);
  }
});

test('arguments and paths later runs could not pass are refused before anything is written', async (t) => {
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: tshark.path } });
  const argument = (name) => `${name} is too long: it would become a tshark argument longer than one argument may be `
    + '(131071 bytes), which later runs could not start tshark with; nothing was written.';
  const path = (name) => `${name} is too long: a path may hold at most 4095 bytes and each of its names at most 255, `
    + 'so later runs could not open it; nothing was written.';
  const long = (n) => 'k'.repeat(n);
  const cases = [
    [{ keylog_file: `/keys/${long(200 * 1024)}.log` }, path('keylog_file')],
    [{ keytab_file: `k/${long(256)}` }, path('keytab_file')],
    [{ keylog_file: `${'d/'.repeat(2100)}k.log` }, path('keylog_file')],
    [{ output_dir: long(300) }, path('output_dir')],
    [{ output_path: `/tmp/${long(256)}/trellisan.toml` }, path('output_path')],
    [{ tshark_arg: ['-d', `udp.port==5,${long(131072)}`] }, argument('tshark_arg')],
    [{ pdcp_nr_keys: [{ ueid: 1, up_cipher_key: long(140000) }] }, argument('pdcp_nr_keys')],
  ];
  for (const [args, error] of cases) {
    const p = project(t);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), ...args });
    const shown = Object.keys(args)[0];
    assert.equal(r.success, false, shown);
    assert.equal(r.error, error, shown);
    assert.deepEqual(readdirSync(p), ['sip.pcap'], shown);
  }
});

test('a keytab of a type that is no file is refused by its type, writing nothing', async (t) => {
  const bin = scratch(t, 'trellisan-bin-');
  const tshark = standInTshark(bin, 'exit 1');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: tshark.path } });
  for (const [value, type] of [['MEMORY:x', 'MEMORY'], ['KEYRING:persistent:0', 'KEYRING']]) {
    const p = project(t);
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), keytab_file: value });
    assert.equal(r.success, false, value);
    assert.equal(r.error, `keytab_file ${value} is not accepted through MCP: it names a keytab of type ${type}, not a keytab file`);
    assert.deepEqual(readdirSync(p), ['sip.pcap'], value);
  }
  assert.equal(existsSync(tshark.log), false, 'no tshark run');
});

test('a project written with paths near the limits still generates', async (t) => {
  const { client } = await connect(t);
  const p = project(t);
  writeFileSync(join(p, 'explore.fxt.xml'), EXPLORE);
  // Long relative names, each within a name's limit, the whole within a path's once joined;
  // the key log is there, as the runs that read the project will look for it.
  const keys = `${Array(10).fill('k'.repeat(200)).join('/')}/keys.log`;
  mkdirSync(join(p, keys, '..'), { recursive: true });
  copyFileSync(join(SOURCE_DIR, 'samples/tls/keys.log'), join(p, keys));
  const output = `${'o'.repeat(250)}/`;
  const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), keylog_file: keys, output_dir: output });
  assert.equal(r.success, true, JSON.stringify(r));
  execFileSync(BIN, ['generate', '--input', 'sip.pcap', '--fxt', 'explore.fxt.xml', '--format', 'ndjson'],
    { cwd: p, env: { ...process.env, HOME: p, TRELLISAN_NO_WELCOME: '1' }, stdio: 'pipe' });
  assert.ok(readdirSync(join(p, output)).length > 0);
});

test('the project and its output stay where its own runs may write: outside folders and home are refused', async (t) => {
  const samples = samplesDir(t);
  const base = scratch(t);
  const home = join(base, 'users', 'me');
  mkdirSync(home, { recursive: true });
  const { client } = await connect(t, { env: { TRELLISAN_SAMPLES_DIR: samples, HOME: home } });
  const p = project(t);
  const elsewhere = scratch(t);
  symlinkSync(elsewhere, join(p, 'out-link'));
  const tree = (dir) => readdirSync(dir, { recursive: true }).sort();
  const before = [tree(base), tree(p), tree(elsewhere)];
  const outside = (value, resolved) => `output_dir ${value} leads to ${resolved}, outside ${p}, the folder of the `
    + 'trellisan.toml being written: runs of the project write only inside that folder; nothing was written.';
  const holdsHome = (folder) => `Refusing to write ${join(folder, 'trellisan.toml')}: its folder ${folder} is the home `
    + 'folder or holds it, and a project file there would apply to every folder below it; nothing was written.';
  const cases = [
    [{ output_dir: '../x' }, outside('../x', join(p, '..', 'x'))],
    [{ output_dir: join(elsewhere, 'out') }, outside(join(elsewhere, 'out'), join(elsewhere, 'out'))],
    [{ output_dir: 'out-link/o' }, outside('out-link/o', join(elsewhere, 'o'))],
    [{ output_dir: 'out-link' }, outside('out-link', elsewhere)],
    [{ output_path: join(home, 'trellisan.toml') }, holdsHome(home)],
    [{ output_path: join(home, '..', 'trellisan.toml') }, holdsHome(join(base, 'users'))],
  ];
  for (const [args, error] of cases) {
    const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), template: 'bgp', ...args });
    assert.equal(r.success, false, JSON.stringify(args));
    assert.equal(r.error, error);
    assert.deepEqual(r.messages ?? [], []);
    assert.deepEqual([tree(base), tree(p), tree(elsewhere)], before, JSON.stringify(args));
    assert.equal(existsSync(join(p, '..', 'x')), false);
  }
  const r = await call(client, 'materialize_config', { pcap_file: join(p, 'sip.pcap'), template: 'bgp', output_dir: 'output' });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(parseToml(join(p, 'trellisan.toml')).generate.output, 'output');
});

test('an argument name the tool does not take fails the call and is named, with the one it likely meant', async (t) => {
  const { client } = await connect(t);
  const p = project(t);
  const names = '`pcap_file`, `output_path`, `force`, `tshark_arg`, `keylog_file`, `keytab_file`, `output_dir`, '
    + '`timestamp_format`, `write_gitignore`, `pdcp_nr_keys`, `pdcp_lte_keys`, `pdcp_nr_sn_length`, '
    + '`pdcp_lte_sn_length`, `template`';
  const flood = Array.from({ length: 5000 }, (_, i) => `zz${i}`);
  const cases = [
    [{ tshark_args: ['-C', 'x'] }, 'unknown field `tshark_args`: did you mean `tshark_arg`?'],
    [{ 'output-dir': 'o', Template: 'bgp' },
      'unknown field `Template`: did you mean `template`?; unknown field `output-dir`: did you mean `output_dir`?'],
    [{ colour: true }, `unknown field \`colour\`, expected one of ${names}`],
    // A flood of names is counted past the first few, so the answer stays short.
    [Object.fromEntries(flood.map((k) => [k, 1])),
      `${[...flood].sort().slice(0, 8).map((k) => `unknown field \`${k}\`, expected one of ${names}`).join('; ')}`
        + '; and 4992 more unknown field(s)'],
  ];
  for (const [args, message] of cases) {
    await assert.rejects(client.callTool({ name: 'materialize_config', arguments: { pcap_file: join(p, 'sip.pcap'), ...args } }),
      (e) => e.code === -32602 && e.message.endsWith(`failed to deserialize parameters: ${message}`), JSON.stringify(args));
  }
  assert.deepEqual(readdirSync(p), ['sip.pcap']);
  // The protocol's own names are no tool arguments: the call goes on.
  const missing = await call(client, 'materialize_config', { pcap_file: join(p, 'none.pcap'), _meta: { progressToken: 1 } });
  assert.equal(missing.error, `PCAP file not found: ${join(p, 'none.pcap')}`);
});

test('a sample template brings its decoding words and key file: generate then draws what `new` draws', async (t) => {
  const { client } = await connect(t);
  const env = { ...process.env, HOME: scratch(t), TRELLISAN_NO_WELCOME: '1', TRELLISAN_INTERNAL_NO_BROWSER: '1' };
  const made = scratch(t);
  const messages = (dir) => {
    const out = execFileSync(BIN, ['generate', '--fxt', 'explore.fxt.xml', '--format', 'ndjson', '--output-mode', 'json'],
      { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    return JSON.parse(out.split('\n').find((l) => l.startsWith('{'))).message_count;
  };
  for (const [sample, capture, words, copied] of [
    ['grpc', 'grpc.pcap', ['-d', 'tcp.port==50051,http2'], []],
    ['tls', 'tls.pcap', ['-o', 'tls.keylog_file:keys.log'], ['keys.log']],
  ]) {
    const p = scratch(t);
    copyFileSync(join(SOURCE_DIR, 'samples', sample, capture), join(p, capture));
    const r = await call(client, 'materialize_config', { pcap_file: join(p, capture), template: sample, tshark_arg: ['-n'] });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.deepEqual(r.auto_applied_tshark_args, [...words, '-n']);
    assert.deepEqual(parseToml(join(p, 'trellisan.toml')).defaults['tshark-arg'], [...words, '-n']);
    assert.deepEqual(r.template_copied, ['explore.fxt.xml', 'sessions.fxt.xml', ...copied].map((f) => join(p, f)));
    assert.ok(r.messages.includes(`Including sample \`${sample}\`'s decoding args: ${words.join(' ')}.`), r.messages);

    execFileSync(BIN, ['new', sample, '--no-serve'], { cwd: made, env, stdio: 'pipe' });
    const drawn = messages(p);
    assert.ok(drawn > 0, sample);
    assert.equal(drawn, messages(join(made, sample)), sample);
  }
});
