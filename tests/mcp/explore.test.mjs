// explore and extract_sessions through the official SDK client, on captures made from the
// SIP call fixture: the call itself, its loopback twin, 5 SIP frames among 100, a gzipped copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { call, connect, udpFrame } from './child_tools_support.mjs';
import { SIP_CALL, project } from './explore_project.mjs';

const SUPPRESS = { TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN: '1' };

// Classic pcap: the 24-byte file header and records of 16-byte headers and their bytes.
function readPcap(buf) {
  const records = [];
  for (let at = 24; at + 16 <= buf.length;) {
    const len = buf.readUInt32LE(at + 8);
    records.push(Buffer.from(buf.subarray(at, at + 16 + len)));
    at += 16 + len;
  }
  return { header: buf.subarray(0, 24), records };
}
const writePcap = (path, header, records) => writeFileSync(path, Buffer.concat([header, ...records]));

// A record of an Ethernet/IPv4/UDP frame between ports 40000 and 40001 holding no known protocol.
function junkRecord(i) {
  const payload = Buffer.alloc(4);
  payload.writeUInt32BE(0xdead0000 + i);
  const frame = udpFrame({ src: [192, 0, 2, 1], dst: [192, 0, 2, 2], sport: 40000, dport: 40001, payload });
  const rec = Buffer.alloc(16);
  rec.writeUInt32LE(1704103200 + i, 0);
  rec.writeUInt32LE(frame.length, 8);
  rec.writeUInt32LE(frame.length, 12);
  return Buffer.concat([rec, frame]);
}

test('explore renders a SIP call and reports its counts, flow and axis', async (t) => {
  const d = project(t);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const r = await call(client, 'explore', {
    input: [join(d, 'call.pcap')], fxt_file: join(d, 'explore.fxt.xml'), output_dir: join(d, 'output'),
    format: ['pdf', 'ndjson'],
  });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(r.applied_axis, 'ip');
  assert.equal(r.axis_source, 'default');
  const ndjson = join(d, 'output', 'call', 'call.ndjson');
  assert.equal(r.ndjson_path, ndjson);
  const lines = readFileSync(ndjson, 'utf8').split('\n').filter((l) => l.trim());
  assert.equal(r.message_count, lines.length);
  assert.equal(r.matched_frames_count, 7);
  assert.ok(r.viewer_path, JSON.stringify(r));
  assert.equal(r.next_action, `Open the viewer in browser to see the sequence diagram: ${r.viewer_path}`);
  assert.equal(r.files_processed, undefined);
  assert.ok(!(r.warnings ?? []).some((w) => w.startsWith('output_dir')));
});

test('explore failures come back in the failure form', async (t) => {
  const d = project(t);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const none = await call(client, 'explore', { input: ['nomatch*.pcap'], fxt_file: 'x.fxt.xml', output_dir: 'output' });
  assert.equal(none.success, false);
  assert.equal(none.error, "No files matched pattern 'nomatch*.pcap' in '.'");
  assert.deepEqual(Object.keys(none).sort(),
    ['error', 'fxt_file', 'next_action', 'output_dir', 'success', 'viewer_opened', 'viewer_path']);

  const upper = await call(client, 'explore', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['PDF'],
  });
  assert.equal(upper.error, 'Unknown output format: PDF');

  const bracket = await call(client, 'explore', { input: ['ca[ll.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output' });
  assert.match(bracket.error, /^Invalid glob pattern: /);

  const lua = await call(client, 'explore', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', tshark_args: ['-X', 'lua_script:x.lua'],
  });
  assert.equal(lua.success, false);
  assert.match(lua.error, /^tshark argument '-X' is not accepted through MCP|lua_script/);
  assert.equal(existsSync(join(d, 'output')), false);
});

// The SIP call moved to 127.0.0.1, 5 of its frames among 95 of noise, and a gzipped copy.
function variants(d) {
  const { header, records } = readPcap(readFileSync(SIP_CALL));
  const loop = records.map((r) => {
    const c = Buffer.from(r);
    for (const at of [16 + 26, 16 + 30]) Buffer.from([127, 0, 0, 1]).copy(c, at);
    return c;
  });
  writePcap(join(d, 'loop.pcap'), header, loop);
  writePcap(join(d, 'mostly_noise.pcap'), header, [...records.slice(0, 5), ...Array.from({ length: 95 }, (_, i) => junkRecord(i))]);
  writeFileSync(join(d, 'zipped.pcap.gz'), gzipSync(readFileSync(SIP_CALL)));
}

test('loopback traffic gets the port axis unless the caller asks for ip', async (t) => {
  const d = project(t);
  variants(d);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const l = await call(client, 'explore', {
    input: ['loop.pcap'], fxt_file: 'explore.fxt.xml', output_dir: join(d, 'out'), format: ['ndjson'],
  });
  assert.equal(l.success, true, JSON.stringify(l));
  assert.equal(l.applied_axis, 'port');
  assert.equal(l.axis_source, 'auto-loopback');
  assert.ok(l.next_action.includes('WARNING: Auto-applied axis="port": Loopback traffic detected (127.0.0.1). Pass an explicit axis to override.'), l.next_action);
  assert.ok(l.warnings[0].startsWith(`output_dir '${join(d, 'out')}' does not contain a path component named 'output'.`), l.warnings[0]);

  const ip = await call(client, 'explore', {
    input: ['loop.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'], axis: 'ip',
  });
  assert.equal(ip.applied_axis, 'ip');
  assert.equal(ip.axis_source, 'caller');
  assert.match(ip.next_action, /WARNING: Loopback traffic detected \(127\.0\.0\.1\)\. Re-run with axis="port"/);
});

test('a template matching few frames is flagged', async (t) => {
  const d = project(t);
  variants(d);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const noise = await call(client, 'explore', {
    input: ['mostly_noise.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'], axis: 'ip',
  });
  assert.ok(noise.warnings.some((w) => w.startsWith('Template matched only 5% of frames (5/100).')), JSON.stringify(noise.warnings));
});

test('globs pick several captures and the first one is counted, gzipped or not', async (t) => {
  const d = project(t);
  variants(d);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const both = await call(client, 'explore', {
    input: ['*.pcap.gz', 'call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'], axis: 'port',
  });
  assert.equal(both.success, true, JSON.stringify(both));
  assert.deepEqual(both.files_processed, ['call.pcap', 'zipped.pcap.gz']);
  assert.equal(both.ndjson_path, join(d, 'output', 'call', 'call.ndjson'));
});

test('extract_sessions counts sessions per type and outcome and warns when they collapse', async (t) => {
  const d = project(t);
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const r = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'sessions.fxt.xml', output_dir: join(d, 'output'), format: ['ndjson'],
  });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(r.session_summary, [{ count: 1, outcome: 'success', session_type: 'call' }]);
  assert.ok(r.warnings.at(-1).startsWith('Only 1 session was extracted — all messages may have collapsed into a single session.'));
  assert.ok(readdirSync(join(d, 'output', 'call', 'call', 'success')).some((f) => f.endsWith('.ndjson')));

  const lazy = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'sessions.fxt.xml', output_dir: 'output', format: ['lazy'], auto_open: false,
  });
  assert.equal(lazy.success, true, JSON.stringify(lazy));
  assert.ok(lazy.next_action.startsWith('Large capture: the viewer requires HTTP serving. Tell the user to run: trellisan serve output'));
});
