// tshark arguments that start a program, load a library or write a file, passed by an MCP
// caller to every tool that takes them: the real tshark would run the script, load the
// library or overwrite the victim, so a marker that never appears and victims that keep
// their bytes show that none of them reached it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR } from './child_tools_support.mjs';
import { EXPLORE_FXT } from './explore_project.mjs';

const refusal = (item) => `tshark argument '${item}' is not accepted through MCP: it loads code, writes files `
  + 'or captures live';
const LIBRARY = process.env.TRELLISAN_LOAD_MARKER;

// Each row: the words (list form; {D} is the scratch folder, {V} the row's victim file) and
// the item the refusal names.
const WORDS = [
  [['-o', 'snort.alerts_source:From running Snort', '-o', 'snort.binary:{D}/x.sh', '-o', 'snort.config:{D}/s.conf'],
    '-o snort.alerts_source'],
  [['-o', `uat:PKCS #11 Provider Libraries:"${LIBRARY}"`], '-o uat:PKCS #11 Provider Libraries'],
  [['-o', 'uat:MaxMind Database Paths:"{D}"'], '-o uat:MaxMind Database Paths'],
  [['-w', '{V}'], '-w'],
  [['-w{V}'], '-w'],
  [['--log-file={V}'], '--log-file'],
  [['--export-tls-session-keys', '{V}'], '--export-tls-session-keys'],
  [['-o', 'tls.debug_file:{V}'], '-o tls.debug_file'],
  [['-o', 'kip.key_file:{D}/s.conf', '-o', 'kip.key_info_file:{V}'], '-o kip.key_info_file'],
];

test('what starts programs, loads libraries or writes files is refused on every tool, in list and string form', async (t) => {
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
  const before = readdirSync(dir).sort();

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
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TEST_MARKER: marker } });
  for (const [index, [words, item]] of WORDS.entries()) {
    const victim = join(victims, `v${index}`);
    writeFileSync(victim, 'precious\n');
    const list = words.map((w) => w.replaceAll('{D}', dir).replaceAll('{V}', victim));
    const text = list.map((w) => `'${w}'`).join(' ');
    for (const [tool, args, refused] of rows) {
      for (const tshark_args of [list, text]) {
        const r = await call(client, tool, { ...args, tshark_args });
        assert.equal(refused(r), refusal(item), `${tool} ${JSON.stringify(tshark_args)}`);
      }
    }
    // materialize_config takes a list only, and must not store it for later runs either.
    const stored = await call(client, 'materialize_config', { pcap_file: cap, tshark_arg: list });
    assert.equal(error(stored), refusal(item));
    assert.equal(readFileSync(victim, 'utf8'), 'precious\n', item);
  }

  assert.equal(existsSync(marker), false, 'a script ran or a library was loaded');
  assert.deepEqual(readdirSync(dir).sort(), before);
});
