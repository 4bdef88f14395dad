// The NAS cipher check of analyze_capture and materialize_config on Security Mode Commands
// that the real tshark dissects (exported-PDU frames naming the NAS dissector): the field
// names follow the installed tshark's registry, so the decision and the advice apply.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { call, connect, pcap, scratch } from './child_tools_support.mjs';

// An exported-PDU frame (link type 252) handing `payload` to the dissector `name`.
function exported(name, payload) {
  const value = Buffer.alloc(Math.ceil(name.length / 4) * 4);
  value.write(name);
  const tag = Buffer.alloc(4);
  tag.writeUInt16BE(12, 0); // dissector name
  tag.writeUInt16BE(value.length, 2);
  return Buffer.concat([tag, value, Buffer.alloc(4), Buffer.from(payload, 'hex')]);
}

// Security Mode Commands: 5GMM selecting 5G-EA0 / 128-5G-IA2, EMM selecting 128-EEA1 / 128-EIA1.
const CASES = [
  { name: 'ea0', frame: exported('nas-5gs', '7e005d020002f0f0'), decision: 'safe_to_enable', protocol: 'NAS-5GS' },
  { name: 'eea1', frame: exported('nas-eps', '075d110002e0e0'), decision: 'unsafe_to_enable', protocol: 'NAS-EPS' },
];

test('the negotiated NAS cipher decides null_decipher, and the advised check finds its field', async (t) => {
  const d = scratch(t);
  const { client } = await connect(t);
  for (const c of CASES) {
    const cap = pcap(join(d, `${c.name}.pcap`), 252, [c.frame]);
    const r = await call(client, 'materialize_config', { pcap_file: cap, output_path: join(d, c.name, 'trellisan.toml') });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.null_decipher, c.decision, `${c.name}: ${JSON.stringify(r.messages)}`);
    assert.equal(r.auto_applied_tshark_args.includes('nas-5gs.null_decipher:TRUE'), c.decision === 'safe_to_enable');

    const a = await call(client, 'analyze_capture', { pcap_file: cap });
    const check = a.cipher_verifications.find((v) => v.protocol === c.protocol);
    assert.ok(check, JSON.stringify(a.cipher_verifications));
    // Following the advice finds the field it names.
    const fields = await call(client, check.verification_tool, { pcap_file: cap, ...check.verification_args });
    assert.ok(JSON.stringify(fields).includes(`"${check.check_field}"`), `${check.check_field}: ${JSON.stringify(fields)}`);
  }
});

test("analyze_capture's own protocol filter finds the NAS fields through extract_fields", async (t) => {
  const d = scratch(t);
  const { client } = await connect(t);
  const cap = pcap(join(d, 'nas.pcap'), 252, CASES.map((c) => c.frame));
  const a = await call(client, 'analyze_capture', { pcap_file: cap });
  assert.equal(a.success, true, JSON.stringify(a));
  const nas = a.suggested_protocols_filter.filter((p) => p.startsWith('nas'));
  assert.equal(nas.length, 2, JSON.stringify(a.suggested_protocols_filter));
  // The advised filter, spelled as this tshark names the fields; and the knowledge base's
  // spelling, which the fields filter takes with "-" and "_" alike.
  for (const protocols of [a.suggested_protocols_filter, ['nas-5gs', 'nas-eps']]) {
    const f = await call(client, 'extract_fields', { pcap_file: cap, protocols });
    assert.equal(f.success, true, JSON.stringify(f));
    const names = f.protocols.flatMap((p) => p.fields.map((x) => x.name));
    for (const p of protocols) {
      const own = (n) => n.replace(/_/g, '-').startsWith(`${p.replace(/_/g, '-')}.`);
      assert.ok(names.some(own), `${p}: ${JSON.stringify(names)}`);
    }
  }
  // The advised prefixes are the fields' own spelling.
  const f = await call(client, 'extract_fields', { pcap_file: cap, protocols: nas });
  for (const p of nas)
    assert.ok(f.protocols.some((g) => g.fields.some((x) => x.name.startsWith(`${p}.`))), `${p}: ${JSON.stringify(f.protocols)}`);
});
