// tshark arguments that start a program, passed by an MCP caller to every tool that takes
// them: the real tshark would run the script, so a marker file that never appears shows
// that none of them reached it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR } from './child_tools_support.mjs';
import { EXPLORE_FXT } from './explore_project.mjs';

const REFUSAL = "tshark argument '-o snort.alerts_source' is not accepted through MCP: it loads code, writes files "
  + 'or captures live';

test('the Snort recipe is refused on every tool, in list and string form, and nothing runs', async (t) => {
  const dir = scratch(t);
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'), join(dir, 'call.pcap'));
  writeFileSync(join(dir, 'explore.fxt.xml'), EXPLORE_FXT);
  const marker = join(dir, 'marker');
  writeFileSync(join(dir, 'x.sh'), `#!/bin/sh\ntouch '${marker}'\n`);
  chmodSync(join(dir, 'x.sh'), 0o755);
  writeFileSync(join(dir, 's.conf'), '');
  const list = ['-o', 'snort.alerts_source:From running Snort', '-o', `snort.binary:${dir}/x.sh`,
    '-o', `snort.config:${dir}/s.conf`];
  const text = `-n -o "snort.alerts_source:From running Snort" -o "snort.binary:${dir}/x.sh" `
    + `-o "snort.config:${dir}/s.conf"`;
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
  const { client } = await connect(t, { cwd: dir });
  for (const [tool, args, refusal] of rows) {
    for (const tshark_args of [list, text]) {
      const r = await call(client, tool, { ...args, tshark_args });
      assert.equal(refusal(r), REFUSAL, `${tool} ${JSON.stringify(tshark_args)}`);
    }
  }
  // materialize_config takes a list only, and must not store it for later runs either.
  const stored = await call(client, 'materialize_config', { pcap_file: cap, tshark_arg: list });
  assert.equal(error(stored), REFUSAL);

  assert.equal(existsSync(marker), false, 'the script ran');
  assert.deepEqual(readdirSync(dir).sort(), before);
});
