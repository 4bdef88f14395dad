// query_fields through the SDK client: the `query-fields` command, with invalid names dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR, udpPcap } from './child_tools_support.mjs';

test('invalid names are dropped and the rest queried', async (t) => {
  const dir = scratch(t);
  udpPcap(join(dir, 'u.pcap'));
  const { client, tmp } = await connect(t, { cwd: dir });

  const r = await call(client, 'query_fields', { pcap_file: 'u.pcap', fields: ['ip.src', 'no.such_field'] });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(r.columns, ['frame.number', 'ip.src']);
  assert.equal(r.table, '1\t10.0.0.1');
  assert.equal(r.row_count, 1);
  assert.ok(r.warnings[0].startsWith(
    'Dropped 1 invalid field name(s): no.such_field — not Wireshark field names'), r.warnings[0]);

  const twice = await call(client, 'query_fields', { pcap_file: 'u.pcap', fields: ['x.nope', 'ip.dst', 'x.nope'] });
  assert.equal(twice.success, true);
  assert.ok(twice.warnings[0].startsWith('Dropped 2 invalid field name(s): x.nope, x.nope — '), twice.warnings[0]);

  const none = await call(client, 'query_fields', { pcap_file: 'u.pcap', fields: ['x.nope', 'y.nope'] });
  assert.equal(none.success, false);
  // Named in tshark's order.
  assert.match(none.error, /^None of the requested fields is a valid Wireshark field name: (x\.nope, y\.nope|y\.nope, x\.nope)\. Run extract_fields to discover the exact names\.$/);
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('query_fields')), []);
});

test('empty fields, truncation, no rows, missing capture', async (t) => {
  const dir = scratch(t);
  const { client } = await connect(t, { cwd: dir });
  const empty = await call(client, 'query_fields', { pcap_file: 'u.pcap', fields: [], tshark_args: "-o 'x" });
  assert.equal(empty.success, false);
  assert.equal(empty.error, '`fields` is empty — list at least one Wireshark field name (run extract_fields to '
    + 'discover exact names).');
  assert.equal(empty.warnings[0], 'tshark_args has unmatched quotes and could not be parsed: "-o \'x"');

  const many = join(SOURCE_DIR, 'tests/fixtures/captures/udp_many.pcap');
  const cut = await call(client, 'query_fields', { pcap_file: many, fields: ['udp.srcport'], max_rows: 1 });
  assert.equal(cut.success, true, JSON.stringify(cut));
  assert.equal(cut.truncated, true);
  assert.equal(cut.row_count, 1);
  assert.ok(cut.warnings.includes('Result truncated at max_rows=1. Aggregates (round-robin, monotonic-sequence, '
    + 'counts) over a truncated set are UNRELIABLE — narrow display_filter instead of raising max_rows.'));

  const nothing = await call(client, 'query_fields', { pcap_file: many, fields: ['udp.srcport'],
    display_filter: 'tcp' });
  assert.equal(nothing.success, true);
  assert.equal(nothing.row_count, 0);
  assert.equal(nothing.warnings.at(-1), '0 rows. If you expected matches, the field name(s) or display_filter may '
    + 'be wrong — run extract_fields to confirm the exact Wireshark field names.');

  const missing = await call(client, 'query_fields', { pcap_file: 'absent.pcap', fields: ['ip.src'] });
  assert.equal(missing.success, false);
  assert.equal(missing.error, 'Cannot read capture absent.pcap: it does not exist');
});
