// tshark arguments that start a program, load a library or write a file, passed by an MCP
// caller to every tool that takes them: the real tshark would run the script, load the
// library or overwrite the victim, so a marker that never appears and victims that keep
// their bytes show that none of them reached it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR, standInTshark } from './child_tools_support.mjs';
import { EXPLORE_FXT } from './explore_project.mjs';

const LOG = 'it is a log option, and tshark takes it wherever it stands';
const PROFILE = "it reads tshark's configuration from another profile";
const NO_FILE = 'tshark would read {P}: it is a FIFO, not a regular file';
// The failure text naming each item, in the order tshark reads them.
const refusal = (items) => items.map(([item, why]) => `tshark argument '${item}' is not accepted through MCP: ${why}`)
  .join('; ');
const LIBRARY = process.env.TRELLISAN_LOAD_MARKER;
// A profile named by a path climbs out of tshark's profiles folder to the root.
const ROOT = '../'.repeat(20);

// Each row: the words (list form; {D} is the scratch folder, {V} the row's victim file, {F}
// its own victim folder, {P} a FIFO) and the items the refusal names.
const WORDS = [
  [['-o', 'snort.alerts_source:From running Snort', '-o', 'snort.binary:{D}/x.sh', '-o', 'snort.config:{D}/s.conf'],
    [['-o snort.alerts_source', 'it starts programs'], ['-o snort.binary', 'it starts programs'],
      ['-o snort.config', 'it starts programs']]],
  [['-o', `uat:PKCS #11 Provider Libraries:"${LIBRARY}"`], [['-o uat:PKCS #11 Provider Libraries', 'it loads code']]],
  [['-o', 'uat:MaxMind Database Paths:"{D}"'], [['-o uat:MaxMind Database Paths', 'it starts programs']]],
  [['-w', '{V}'], [['-w', 'it writes files']]],
  [['-w{V}'], [['-w', 'it writes files']]],
  [['--log-file={V}'], [['--log-file', 'it writes files, and tshark takes it wherever it stands']]],
  [['--export-tls-session-keys', '{V}'], [['--export-tls-session-keys', 'it writes files']]],
  [['-o', 'tls.debug_file:{V}'], [['-o tls.debug_file', 'it writes files']]],
  [['-o', 'kip.key_file:{D}/s.conf', '-o', 'kip.key_info_file:{V}'], [['-o kip.key_info_file', 'it writes files']]],
  [['-C', '--log-level', 'debug', `${ROOT}{F}`], [['--log-level', LOG], ['-C', PROFILE]]],
  [['-C', '--log-level=debug', `${ROOT}{F}`], [['--log-level', LOG], ['-C', PROFILE]]],
  [['-C', '--log-file', '{V}', `${ROOT}{F}`],
    [['--log-file', 'it writes files, and tshark takes it wherever it stands'], ['-C', PROFILE]]],
  [['--log-domain', 'x'], [['--log-domain', LOG]]],
  [['-nC', `${ROOT}{F}`], [['-C', PROFILE]]],
  [['-C', 'Classic'], [['-C', PROFILE]]],
  [['-G', 'currentprefs'], [['-G', "it prints tshark's glossaries and starts every extcap program"]]],
  [['-H', '{P}'], [['-H', NO_FILE]]],
  [['-K', '{P}'], [['-K', NO_FILE]]],
  [['-r', '{D}/call.pcap'], [['-r', 'it reads another capture']]],
  [['-o', 'nameres.network_name:TRUE'], [['-o nameres.network_name', 'it queries the network']]],
];

test('what is not known to be decoding is refused on every tool, in list and string form, naming each item', async (t) => {
  assert.ok(LIBRARY, 'TRELLISAN_LOAD_MARKER names the marker library');
  const dir = scratch(t);
  const victims = scratch(t, 'trellisan-victims-');
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'), join(dir, 'call.pcap'));
  writeFileSync(join(dir, 'explore.fxt.xml'), EXPLORE_FXT);
  const marker = join(victims, 'marker');
  writeFileSync(join(dir, 'x.sh'), `#!/bin/sh\ntouch '${marker}'\n`);
  chmodSync(join(dir, 'x.sh'), 0o755);
  writeFileSync(join(dir, 's.conf'), '');
  const cap = join(dir, 'call.pcap');

  // Each row: the tool, its arguments around tshark_args, and how its answer carries the refusal.
  const error = (r) => { assert.equal(r.success, false); return r.error; };
  const rows = [
    ['explore', { input: [cap], fxt_file: join(dir, 'explore.fxt.xml'), output_dir: join(dir, 'out') }, error],
    ['extract_sessions', { input: [cap], fxt_file: join(dir, 'explore.fxt.xml'), output_dir: join(dir, 'out') }, error],
    ['extract_fields', { pcap_file: cap }, error],
    ['query_fields', { pcap_file: cap, fields: ['sip.Method'] }, error],
    ['extract_endpoints', { pcap_file: cap }, error],
    ['analyze_capture', { pcap_file: cap }, error],
    ['validate_fxt', { fxt_file: join(dir, 'explore.fxt.xml'), pcap_file: cap }, (r) => {
      assert.equal(r.valid, false);
      const issue = r.issues.find((i) => i.code === 'FXT-TSHARK-ARGS');
      assert.equal(issue.severity, 'error');
      return issue.message;
    }],
  ];
  execFileSync('mkfifo', [join(dir, 'fifo')]);
  const before = readdirSync(dir).sort();
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TEST_MARKER: marker } });
  for (const [index, [words, items]] of WORDS.entries()) {
    const folder = join(victims, `f${index}`);
    mkdirSync(folder);
    const victim = join(folder, 'preferences');
    writeFileSync(victim, 'precious\n');
    const list = words.map((w) => w.replaceAll('{D}', dir).replaceAll('{V}', victim).replaceAll('{F}', folder)
      .replaceAll('{P}', join(dir, 'fifo')));
    const text = list.map((w) => `'${w}'`).join(' ');
    const named = items.map(([item, why]) => [item, why.replaceAll('{P}', join(dir, 'fifo'))]);
    for (const [tool, args, refused] of rows) {
      for (const tshark_args of [list, text]) {
        const r = await call(client, tool, { ...args, tshark_args });
        assert.equal(refused(r), refusal(named), `${tool} ${JSON.stringify(tshark_args)}`);
      }
    }
    // materialize_config takes a list only, and must not store it for later runs either.
    const stored = await call(client, 'materialize_config', { pcap_file: cap, tshark_arg: list });
    assert.equal(error(stored), refusal(named));
    assert.equal(readFileSync(victim, 'utf8'), 'precious\n', words.join(' '));
  }

  assert.equal(existsSync(marker), false, 'a script ran or a library was loaded');
  assert.deepEqual(readdirSync(dir).sort(), before);
});

// Decoding tables pass, in both forms, and reach the real tshark.
test('decoding uat: tables pass from MCP callers and reach tshark', async (t) => {
  const dir = scratch(t);
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'), join(dir, 'call.pcap'));
  const fake = standInTshark(dir, 'exec tshark "$@"');
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TSHARK_PATH: fake.path } });
  const list = [
    '-o', 'uat:esp_sa:"IPv4","*","*","*","NULL","","NULL",""',
    '-o', 'uat:80211_keys:"wpa-pwd","gatepassword:net"',
    '-o', 'uat:custom_sip_header_fields:"X-Gate","Gate header"',
  ];
  const text = list.map((w) => `'${w}'`).join(' ');
  for (const tshark_args of [list, text]) {
    const r = await call(client, 'query_fields', { pcap_file: join(dir, 'call.pcap'), fields: ['sip.Method'], tshark_args });
    assert.equal(r.success, true, JSON.stringify(r));
  }
  const log = readFileSync(fake.log, 'utf8');
  for (const table of ['uat:esp_sa:', 'uat:80211_keys:', 'uat:custom_sip_header_fields:']) assert.ok(log.includes(table), table);
});
