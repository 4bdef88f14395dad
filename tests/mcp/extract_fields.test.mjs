// extract_fields through the SDK client: the compact `fields` command, filtered, grouped, budgeted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR, standInTshark, udpPcap } from './child_tools_support.mjs';

const SIP = join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap');
const sorted = (a) => [...a].sort((x, y) => (Buffer.from(x) < Buffer.from(y) ? -1 : Buffer.from(x) > Buffer.from(y) ? 1 : 0));

test('fields of a SIP capture: pre-filtered, grouped and sorted, within budget', async (t) => {
  const { client, tmp } = await connect(t);
  // A link planted where an old fixed name would have been is neither written through nor read.
  const victim = join(tmp, 'victim.json');
  writeFileSync(victim, 'untouched');
  symlinkSync(victim, join(tmp, 'extract_fields_1.json'));

  const r = await call(client, 'extract_fields', { pcap_file: SIP });
  assert.equal(r.success, true, JSON.stringify(r).slice(0, 2000));
  assert.ok(r.truncated.startsWith('pre-filtered '), r.truncated);
  assert.ok(r.packets_scanned > 0);
  const names = r.protocols.map((p) => p.protocol);
  assert.deepEqual(names, sorted(names));
  assert.ok(names.includes('sip'));
  assert.ok(!names.includes('frame') && !names.includes('eth'));
  let total = 0;
  for (const p of r.protocols) {
    const fieldNames = p.fields.map((f) => f.name);
    assert.deepEqual(fieldNames, sorted(fieldNames), p.protocol);
    assert.equal(p.field_count, p.fields.length);
    total += p.fields.length;
    for (const f of p.fields) assert.ok(f.examples.length <= 5);
  }
  assert.equal(total, r.total_fields);
  assert.ok(JSON.stringify(r).length <= 36000);
  assert.equal(readFileSync(victim, 'utf8'), 'untouched');
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('extract_fields')), ['extract_fields_1.json']);

  const sipOnly = await call(client, 'extract_fields', { pcap_file: SIP, protocols: ['sip'], max_examples: 1 });
  assert.deepEqual(sipOnly.protocols.map((p) => p.protocol), ['sip']);
  for (const f of sipOnly.protocols[0].fields) assert.ok(f.examples.length <= 1);

  const keys = join(scratch(t), 'k.keys');
  writeFileSync(keys, '');
  const keylog = await call(client, 'extract_fields', { pcap_file: SIP, protocols: ['sip'],
    tshark_args: ['-o', `tls.keylog_file:${keys}`] });
  assert.equal(keylog.success, true, JSON.stringify(keylog).slice(0, 2000));
});

test('refused tshark arguments start no child; a failing tshark is reported', async (t) => {
  const dir = scratch(t);
  const fake = standInTshark(dir, 'echo "tshark: it broke" >&2; exit 2');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: fake.path } });
  for (const tshark_args of [['-X', 'lua_script:x.lua'], ['-o', 'tls.debug_file:d.log'], '-Xlua_script:y.lua']) {
    const r = await call(client, 'extract_fields', { pcap_file: SIP, tshark_args });
    assert.equal(r.success, false);
    assert.match(r.error, /^tshark argument '-(X lua_script|o tls\.debug_file)' is not accepted through MCP: it (loads code|writes files)$/);
    assert.deepEqual(r.protocols, []);
  }
  assert.equal(existsSync(fake.log), false);

  const broken = await call(client, 'extract_fields', { pcap_file: SIP });
  assert.equal(broken.success, false);
  assert.match(broken.error, /^CLI exited with status: 1\n\n/);
  assert.ok(existsSync(fake.log));
});

test('no fields left: the layer-2 probe names the heuristics, unless tshark_args were given', async (t) => {
  const dir = scratch(t);
  // MAC-LTE framed in UDP: only the mac_lte_udp heuristic dissects it.
  const l2 = udpPcap(join(dir, 'l2.pcap'), { sport: 40000, dport: 9999,
    payload: Buffer.concat([Buffer.from('mac-lte'), Buffer.from([1, 0, 3, 1, 0x3d, 0x21, 0x02, 0x1f, 0, 0])]) });
  const { client } = await connect(t);
  const r = await call(client, 'extract_fields', { pcap_file: l2, protocols: ['nosuch'] });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(r.total_fields, 0);
  assert.deepEqual(r.protocols, []);
  assert.equal(r.warnings.at(-1), '0 fields extracted — the UDP payload is undissected but carries a 3GPP 4G LTE L2 '
    + 'PDU (mac-lte). Retry with tshark_args ["--enable-heuristic", "mac_lte_udp", "--enable-heuristic", '
    + '"mac_nr_udp", "--enable-heuristic", "rlc_lte_udp", "--enable-heuristic", "rlc_nr_udp", "--enable-heuristic", '
    + '"pdcp_lte_udp", "--enable-heuristic", "pdcp_nr_udp"], or run materialize_config / use the 4g-lte sample so '
    + 'the heuristics are applied automatically.');

  const given = await call(client, 'extract_fields', { pcap_file: l2, protocols: ['nosuch'], tshark_args: [] });
  assert.equal(given.success, true);
  assert.ok(!(given.warnings ?? []).some((w) => w.startsWith('0 fields extracted')));
});

// Every child is reaped, however tshark ends: cut PDML after a flood of stderr, ten times.
test('cut tshark output and stderr floods leave no defunct child', async (t) => {
  const dir = scratch(t);
  const fake = standInTshark(dir, [
    "head -c 1048576 /dev/zero | tr '\\0' e >&2",
    "printf '<?xml version=\"1.0\"?>\\n<pdml>\\n<packet>\\n<proto name=\"frame\" showname=\"cut'",
    'exit 0',
  ].join('\n'));
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: fake.path } });
  const results = await Promise.all(Array.from({ length: 10 }, () => call(client, 'extract_fields', { pcap_file: SIP })));
  for (const r of results) {
    assert.equal(r.success, false);
    assert.match(r.error, /^CLI exited with status: 1\n\n/);
    assert.ok(r.error.length < 4200, r.error.length);
  }
  const pid = client.transport.pid;
  assert.ok(pid > 0);
  const defunct = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return fields[0] === 'Z' && Number(fields[1]) === pid;
    } catch { return false; }
  });
  assert.deepEqual(defunct, []);
});
