// explore and extract_sessions through the official SDK client, on captures made from the
// SIP call fixture: the call itself, its loopback twin, 5 SIP frames among 100, a gzipped copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { call, connect, udpFrame } from './child_tools_support.mjs';
import { SESSIONS_FXT, SIP_CALL, project, readPcap, writePcap } from './explore_project.mjs';

const SUPPRESS = { TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN: '1' };

// A record of an Ethernet/IPv4/UDP frame between ports 40000 and 40001 holding no known
// protocol, `size` bytes of payload, i seconds into the capture.
function junkRecord(i, size = 4) {
  const payload = Buffer.alloc(size);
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

  // A run that writes no flow reports none: never the flow another capture, or an earlier
  // run, left in the folder.
  const { header, records } = readPcap(readFileSync(SIP_CALL));
  writePcap(join(d, 'short.pcap'), header, records.slice(0, 3));
  for (const format of [['ndjson'], ['pdf']]) {
    const short = await call(client, 'explore', {
      input: [join(d, 'short.pcap')], fxt_file: join(d, 'explore.fxt.xml'), output_dir: join(d, 'output'), format,
    });
    assert.equal(short.success, true, JSON.stringify(short));
    assert.equal(short.matched_frames_count, 3);
    const own = format[0] === 'ndjson';
    assert.equal(short.ndjson_path, own ? join(d, 'output', 'short', 'short.ndjson') : undefined, format[0]);
    assert.equal(short.message_count, own ? 3 : undefined, format[0]);
  }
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

  // The mac axis belongs to extract_endpoints: refused in the tool's own words, no axis reported.
  for (const tool of ['explore', 'extract_sessions']) {
    const mac = await call(client, tool, { input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', axis: 'mac' });
    assert.equal(mac.success, false);
    assert.ok(mac.error.startsWith(`Invalid axis "mac": ${tool} groups lanes by "ip" or "port" only. The "mac" axis belongs to extract_endpoints`), mac.error);
    assert.equal(mac.applied_axis, undefined);
  }
  assert.equal(existsSync(join(d, 'output')), false);

  // The project's own refusals advise what a caller of the tool can pass; the answer's
  // warnings say nothing more of them, and nothing in command-line terms.
  for (const tool of ['explore', 'extract_sessions']) {
    const fxt = tool === 'explore' ? 'explore.fxt.xml' : 'sessions.fxt.xml';
    writeFileSync(join(d, 'trellisan.toml'), '[generate]\nhosts-file = ""\n');
    const hosts = await call(client, tool, { input: ['call.pcap'], fxt_file: fxt, output_dir: 'output', axis: 'port' });
    assert.equal(hosts.error, `[generate] hosts-file in ${join(d, 'trellisan.toml')} is empty: `
      + 'name the hosts file to read there, or pass `hosts_file`.');
    for (const w of hosts.warnings ?? []) assert.doesNotMatch(w, /--hosts-file|--fonts-dir|hosts-file in/, w);
    writeFileSync(join(d, 'trellisan.toml'), '[generate]\nfonts-dir = ""\n');
    const fonts = await call(client, tool, { input: ['call.pcap'], fxt_file: fxt, output_dir: 'output', axis: 'port' });
    assert.match(fonts.error, /fonts-dir in .* is empty: name the fonts folder to read there\.$/);
    for (const w of fonts.warnings ?? []) assert.doesNotMatch(w, /--fonts-dir|fonts-dir in/, w);
  }

  // A project file nested without end is refused with its line, also behind a byte-order
  // mark, and the server stays up.
  for (const mark of ['', '\uFEFF']) {
    writeFileSync(join(d, 'trellisan.toml'), `${mark}[${Array(30000).fill('a').join('.')}]\nb = 1\n`);
    const deep = await call(client, 'explore', { input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output' });
    assert.equal(deep.success, false);
    assert.match(deep.error, /Nesting deeper than 128 levels at line 1/);
  }
  writeFileSync(join(d, 'trellisan.toml'), '');
  const after = await call(client, 'explore', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'],
  });
  assert.equal(after.success, true, JSON.stringify(after));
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

test('the match rate compares like with like: few frames of one capture, all frames of many copies', async (t) => {
  const d = project(t);
  variants(d);
  for (let i = 1; i <= 11; i++) copyFileSync(SIP_CALL, join(d, `copy${String(i).padStart(2, '0')}.pcap`));
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const cases = [
    { input: ['mostly_noise.pcap'], matched: 5, total: 100, warning: 'Template matched only 5% of frames (5/100).' },
    { input: ['copy*.pcap'], matched: 77, total: 77, warning: null },
  ];
  for (const c of cases) {
    const r = await call(client, 'explore', {
      input: c.input, fxt_file: 'explore.fxt.xml', output_dir: 'output', format: ['ndjson'], axis: 'ip',
    });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.matched_frames_count, c.matched, c.input[0]);
    assert.equal(r.total_packets_scanned, c.total, c.input[0]);
    const rate = r.warnings.filter((w) => w.startsWith('Template matched only'));
    assert.deepEqual(rate.map((w) => w.slice(0, c.warning?.length)), c.warning ? [c.warning] : [], c.input[0]);
  }
});

test('globs pick several captures and the first one is counted, gzipped or not', async (t) => {
  const d = project(t);
  variants(d);
  // A gzipped capture that sorts first, holding only the call's first four frames.
  const { header, records } = readPcap(readFileSync(SIP_CALL));
  writeFileSync(join(d, 'b.pcap.gz'), gzipSync(Buffer.concat([header, ...records.slice(0, 4)])));
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const cases = [
    { input: ['*.pcap.gz', 'call.pcap'], out: 'output/gz_first', files: ['b.pcap.gz', 'call.pcap', 'zipped.pcap.gz'], first: 'b' },
    { input: ['zipped.pcap.gz', 'call.pcap'], out: 'output/gz_second', files: ['call.pcap', 'zipped.pcap.gz'], first: 'call' },
  ];
  for (const c of cases) {
    const r = await call(client, 'explore', {
      input: c.input, fxt_file: 'explore.fxt.xml', output_dir: c.out, format: ['ndjson'], axis: 'port',
    });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.deepEqual(r.files_processed, c.files);
    const flow = join(d, c.out, c.first, `${c.first}.ndjson`);
    assert.equal(r.ndjson_path, flow);
    assert.equal(r.message_count, readFileSync(flow, 'utf8').split('\n').filter((l) => l.trim()).length);
  }

  // What a pattern finds and tshark cannot read, or whose name is not UTF-8, is left out with
  // generate's notice; the rest is drawn, counted and probed for its axis. A capture named on
  // its own still fails.
  mkdirSync(join(d, 'mixed'));
  writeFileSync(join(d, 'mixed', 'a.pcap'), 'not a capture\n');
  copyFileSync(join(d, 'loop.pcap'), join(d, 'mixed', 'b.pcap'));
  copyFileSync(join(d, 'loop.pcap'), Buffer.from(`${join(d, 'mixed')}/caf\xe9.pcap`, 'latin1'));
  const oddNotice = 'Skipping capture mixed/caf\uFFFD.pcap: its name is not valid UTF-8: rename it to draw it';
  const unnamed = `⚠️  ${oddNotice}`;
  // Each left-out capture's notice, counted.
  const notice = (r) => [r.warnings.filter((w) => w.startsWith('⚠️  Skipping capture mixed/a.pcap: ')).length,
    r.warnings.filter((w) => w === unnamed).length];
  const mixed = await call(client, 'explore', {
    input: ['mixed/*.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output/mixed', format: ['ndjson'],
  });
  assert.equal(mixed.success, true, JSON.stringify(mixed));
  assert.deepEqual(notice(mixed), [1, 1], JSON.stringify(mixed.warnings));
  assert.deepEqual(mixed.files_processed, ['mixed/b.pcap']);
  assert.equal(mixed.axis_source, 'auto-loopback');
  const flow = join(d, 'output', 'mixed', 'b', 'b.ndjson');
  assert.equal(mixed.ndjson_path, flow);
  assert.equal(mixed.message_count, readFileSync(flow, 'utf8').split('\n').filter((l) => l.trim()).length);
  assert.deepEqual(readdirSync(join(d, 'output', 'mixed')), ['b']);

  const sessions = await call(client, 'extract_sessions', {
    input: ['mixed/*.pcap'], fxt_file: 'sessions.fxt.xml', output_dir: 'output/mixed_sessions', format: ['ndjson'],
    axis: 'port',
  });
  assert.equal(sessions.success, true, JSON.stringify(sessions));
  assert.deepEqual(notice(sessions), [1, 1], JSON.stringify(sessions.warnings));
  assert.deepEqual(sessions.session_summary, [{ count: 1, outcome: 'success', session_type: 'call' }]);

  // A pattern that finds only such names fails the call, naming them.
  const odd = await call(client, 'explore', {
    input: ['mixed/c*.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output/odd', format: ['ndjson'],
  });
  assert.equal(odd.success, false, JSON.stringify(odd));
  assert.equal(odd.error, `No readable captures found: 1 found capture was skipped. ${oddNotice}. `
    + 'Name another capture in `input`, or a pattern that finds one.');

  const named = await call(client, 'explore', {
    input: ['mixed/a.pcap', 'mixed/b.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output/named', format: ['ndjson'],
    axis: 'port',
  });
  assert.equal(named.success, false, JSON.stringify(named));
  assert.match(named.error, /mixed\/a\.pcap/);
  assert.equal(named.applied_axis, undefined);
  assert.equal(named.files_processed, undefined);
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

test('extract_sessions renders every outcome whatever the template keeps, and says when nothing was keyed', async (t) => {
  const d = project(t);
  writeFileSync(join(d, 'failures.fxt.xml'), SESSIONS_FXT.replace('<FXT>', '<FXT>\n  <session-filter outcome-in="failure"/>'));
  writeFileSync(join(d, 'never.fxt.xml'), SESSIONS_FXT.replaceAll(/match="[^"]*"/g, 'match="^NEVER$"')
    .replaceAll('<opcode display="brief">', '<opcode display="brief" match="^NEVER$">'));
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const kept = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'failures.fxt.xml', output_dir: 'output/kept', format: ['ndjson'],
  });
  assert.equal(kept.success, true, JSON.stringify(kept));
  assert.deepEqual(kept.session_summary, [{ count: 1, outcome: 'success', session_type: 'call' }]);
  assert.ok(readdirSync(join(d, 'output', 'kept', 'call', 'call', 'success')).some((f) => f.endsWith('.ndjson')));

  const none = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'never.fxt.xml', output_dir: 'output/none', format: ['ndjson'],
  });
  assert.equal(none.success, true, JSON.stringify(none));
  assert.deepEqual(none.session_summary ?? [], []);
  assert.ok(none.warnings.at(-1).startsWith('No sessions were extracted. Verify the FXT has a valid <session-type>'), none.warnings.at(-1));
  assert.ok(none.warnings.at(-1).endsWith('FXT_SYNTAX_REFERENCE.md for syntax.'), none.warnings.at(-1));
  const matchedNothing = 'The sessions template matched nothing: no session was extracted from call.pcap, so there '
    + 'is no diagram to view or serve.';
  assert.ok(none.next_action.startsWith(matchedNothing), none.next_action);

  // A template that defines no sessions draws the whole capture: the answer says what it made.
  const whole = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output/whole', format: ['pdf', 'ndjson'],
  });
  assert.equal(whole.success, true, JSON.stringify(whole));
  const made = /^explore\.fxt\.xml defines no sessions, so no session was extracted: the run drew call\.pcap as one whole-capture diagram of (\d+) message\(s\) instead, written to (.*)\. Use explore for whole-capture diagrams; for one diagram per session, run extract_sessions with a template that defines a <session-type>\.$/
    .exec(whole.next_action);
  assert.ok(made, whole.next_action);
  assert.ok(Number(made[1]) > 0);
  const files = made[2].split(', ');
  assert.deepEqual(files.map((f) => f.slice(f.lastIndexOf('.'))).sort(), ['.ndjson', '.pdf']);
  for (const f of files) assert.ok(existsSync(resolve(d, f)), f);

  // A lazy run of 18 packets that made nothing is no large capture to serve.
  const lazy = await call(client, 'extract_sessions', {
    input: ['call.pcap'], fxt_file: 'never.fxt.xml', output_dir: 'output/lazy', format: ['lazy'], auto_open: false,
  });
  assert.equal(lazy.success, true, JSON.stringify(lazy));
  assert.deepEqual(readdirSync(join(d, 'output', 'lazy', 'call')), ['.trellisan.json']);
  assert.ok(lazy.next_action.startsWith(matchedNothing), lazy.next_action);
  assert.ok(!lazy.next_action.includes('Large capture'), lazy.next_action);
});

test('extract_sessions gives the large-capture notice by the size generate will see', async (t) => {
  const d = project(t);
  // 280 frames of 60,000 bytes: 16 MiB in all, 8 MiB in each half, a few KiB gzipped.
  // The call comes first, so that the template finds a session to serve.
  const big = Array.from({ length: 280 }, (_, i) => junkRecord(i, 60000));
  const { header, records: sip } = readPcap(readFileSync(SIP_CALL));
  writeFileSync(join(d, 'big.pcap.gz'), gzipSync(Buffer.concat([header, ...sip, ...big])));
  writePcap(join(d, 'half_1.pcap'), header, [...sip, ...big.slice(0, 140)]);
  writePcap(join(d, 'half_2.pcap'), header, big.slice(140));
  const { client } = await connect(t, { cwd: d, env: SUPPRESS });
  const notice = 'Large capture: the viewer requires HTTP serving. Tell the user to run: trellisan serve output';
  const cases = [
    { input: ['big.pcap.gz'], merge_inputs: false, notice: true },
    { input: ['half_*.pcap'], merge_inputs: true, notice: true },
    { input: ['half_*.pcap'], merge_inputs: false, notice: false },
  ];
  for (const c of cases) {
    const r = await call(client, 'extract_sessions', {
      input: c.input, merge_inputs: c.merge_inputs, fxt_file: 'sessions.fxt.xml', output_dir: 'output',
      format: ['auto'], auto_open: false, axis: 'port',
    });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.equal(r.next_action, c.notice ? notice : undefined, JSON.stringify(c));
  }
});
