// analyze_capture through the SDK client, on captures written here and dissected by the
// real tshark: a SIP call with its media, a user link type, an unknown UDP payload, a key
// log beside the capture; refused arguments and a failing scan.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { connect, pcap, scratch, standInTshark, udpFrame, BIN, SOURCE_DIR } from './child_tools_support.mjs';

const A = [10, 0, 0, 1];
const B = [10, 0, 0, 2];

// INVITE with SDP offering RTP on 10.0.0.1:40000, the 200 OK answering with 10.0.0.2:50000,
// then RTP both ways and one RTCP sender report on the odd ports.
function sipCall(path) {
  const sdp = (ip, port) => ['v=0', `o=- 1 1 IN IP4 ${ip}`, 's=-', `c=IN IP4 ${ip}`, 't=0 0',
    `m=audio ${port} RTP/AVP 0`, 'a=rtpmap:0 PCMU/8000', ''].join('\r\n');
  const sip = (first, ip, port, cseq) => {
    const body = sdp(ip, port);
    return [first, 'Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1', 'From: <sip:a@x>;tag=1', 'To: <sip:b@x>',
      'Call-ID: call-1@x', `CSeq: ${cseq}`, 'Contact: <sip:a@10.0.0.1>', 'Content-Type: application/sdp',
      `Content-Length: ${Buffer.byteLength(body)}`, '', body].join('\r\n');
  };
  const rtp = (seq) => {
    const b = Buffer.alloc(12 + 160);
    b[0] = 0x80;
    b[1] = 0x00;
    b.writeUInt16BE(seq, 2);
    b.writeUInt32BE(seq * 160, 4);
    b.writeUInt32BE(0x11223344, 8);
    return b;
  };
  const rtcp = Buffer.alloc(28);
  rtcp[0] = 0x80;
  rtcp[1] = 200;
  rtcp.writeUInt16BE(6, 2);
  rtcp.writeUInt32BE(0x11223344, 4);
  const frames = [
    udpFrame({ src: A, dst: B, sport: 5060, dport: 5060, payload: sip('INVITE sip:b@x SIP/2.0', '10.0.0.1', 40000, '1 INVITE') }),
    udpFrame({ src: B, dst: A, sport: 5060, dport: 5060, payload: sip('SIP/2.0 200 OK', '10.0.0.2', 50000, '1 INVITE') }),
  ];
  for (let i = 0; i < 6; i++) {
    frames.push(udpFrame({ src: A, dst: B, sport: 40000, dport: 50000, payload: rtp(i) }));
    frames.push(udpFrame({ src: B, dst: A, sport: 50000, dport: 40000, payload: rtp(100 + i) }));
  }
  frames.push(udpFrame({ src: A, dst: B, sport: 40001, dport: 50001, payload: rtcp }));
  return pcap(path, 1, frames);
}

function randomUdp(path) {
  const frames = [];
  for (let i = 0; i < 4; i++) {
    const payload = Buffer.alloc(48);
    for (let j = 0; j < payload.length; j++) payload[j] = (i * 97 + j * 31 + 7) & 0xff;
    frames.push(udpFrame({ src: A, dst: B, sport: 40000, dport: 40001, payload }));
  }
  return pcap(path, 1, frames);
}

async function analyze(client, args) {
  const r = await client.callTool({ name: 'analyze_capture', arguments: args });
  assert.ok(r.structuredContent, JSON.stringify(r));
  return { result: r.structuredContent, text: r.content[0].text };
}

test('a SIP call with RTP and RTCP: the sip-rtp sample, its filter and the steps to reuse it', async (t) => {
  const dir = scratch(t);
  const cap = sipCall(join(dir, 'call.pcap'));
  const { client, tmp } = await connect(t);
  const { result, text } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.deepEqual(result.detected_protocols.map((p) => p.name), ['SIP', 'RTP', 'RTCP']);
  for (const p of result.detected_protocols) assert.ok(p.frame_count > 0, JSON.stringify(p));
  assert.equal(result.detected_protocols[0].frame_count, 2);
  assert.equal(result.detected_protocols[1].frame_count, 12);
  assert.equal(result.suggested_templates[0].template_path, 'sip-rtp/explore.fxt.xml');
  assert.equal(result.suggested_templates[0].full_coverage, true);
  assert.ok(text.includes('"match_score":1.0'), text.slice(0, 400));
  assert.ok(!result.suggested_templates.some((m) => m.template_path === 'sip-rtp/sessions.fxt.xml'));
  assert.deepEqual(result.suggested_protocols_filter, ['sip', 'rtp', 'rtcp']);
  assert.ok(result.recommendation.startsWith('Detected 3 protocol(s): SIP, RTP, RTCP.'), result.recommendation);
  assert.equal(result.next_steps[0].tool, 'materialize_config');
  assert.equal(result.next_steps[0].description, 'Call with this pcap_file and template: "sip-rtp" to copy the '
    + "sample's explore.fxt.xml + sessions.fxt.xml beside the pcap and write trellisan.toml");
  assert.equal(result.next_steps[1].tool, 'explore');
  assert.ok(!text.includes('"gotchas"'), 'no gotchas key in the default result');
  assert.ok(result.detail_hint.startsWith('Lean summary:'));
  assert.ok(result.samples_root.endsWith('samples'));
  assert.equal(result.auto_applied_tshark_args, undefined);
  assert.equal(result.truncated, undefined);
  for (const own of ['frame', 'geninfo', 'eth', 'udp'])
    assert.ok(!result.unrecognized_protocols.includes(own), JSON.stringify(result.unrecognized_protocols));
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('trellisan_analyze')), []);

  // Full detail keeps the cheatsheets; a protocols filter narrows the hints.
  const full = (await analyze(client, { pcap_file: cap, detail: 'full' })).result;
  assert.ok(full.detected_protocols[0].gotchas.length > 0);
  assert.equal(full.detail_hint, undefined);
  const only = (await analyze(client, { pcap_file: cap, protocols: ['rtp'] })).result;
  assert.deepEqual(only.detected_protocols.map((p) => p.name), ['RTP']);
});

test('a user link type 147 frame: MAC-LTE with the mapping applied and handed back', async (t) => {
  const dir = scratch(t);
  // A MAC-LTE PDU: padding-only downlink subheader.
  const cap = pcap(join(dir, 'mac.pcap'), 147, [Buffer.from([0x3f, 0x00, 0x00, 0x00])]);
  const { client } = await connect(t);
  const { result } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.ok(result.detected_protocols.some((p) => p.name === 'MAC-LTE'), JSON.stringify(result.detected_protocols));
  assert.equal(result.auto_applied_dlt, 147);
  assert.deepEqual(result.auto_applied_tshark_args,
    ['-o', 'uat:user_dlts:"User 0 (DLT=147)","mac-lte","0","","0",""']);
  assert.ok(result.warnings.some((w) => w.startsWith(
    'Auto-applied DLT_USER hint for DLT=147 (User 0 (DLT=147) → mac-lte).')), JSON.stringify(result.warnings));
  // The caller's own arguments turn the link-type rules off.
  const own = (await analyze(client, { pcap_file: cap, tshark_args: ['-n'] })).result;
  assert.equal(own.auto_applied_dlt, undefined);
});

test('an unknown UDP payload: authoring steps, or nothing of the protocols asked for', async (t) => {
  const dir = scratch(t);
  const cap = randomUdp(join(dir, 'noise.pcap'));
  const { client } = await connect(t);
  const { result } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.ok(result.recommendation.startsWith('No known protocols detected in the capture.'), result.recommendation);
  assert.ok(result.recommendation.includes('FXT_SYNTAX_REFERENCE.md'));
  assert.deepEqual(result.next_steps.map((s) => s.tool), ['Read', 'extract_fields', 'validate_fxt']);
  assert.deepEqual(result.detected_protocols, []);
  assert.deepEqual(result.suggested_templates, []);
  assert.equal(result.detail_hint, undefined);

  const asked = (await analyze(client, { pcap_file: cap, protocols: ['SIP'] })).result;
  assert.equal(asked.recommendation, 'None of the specified protocols were detected in the capture.');
  assert.deepEqual(asked.next_steps.map((s) => s.tool), ['Read', 'extract_fields', 'validate_fxt']);
});

test('a key log beside the capture is applied and named; code-loading arguments are refused', async (t) => {
  const dir = scratch(t);
  const cap = sipCall(join(dir, 'tls.pcap'));
  writeFileSync(join(dir, 'SSLKEYLOG.TXT'), `CLIENT_RANDOM ${'ab'.repeat(32)} ${'cd'.repeat(48)}\n`);
  const { client } = await connect(t);
  const { result } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, true, JSON.stringify(result));
  const w = result.warnings.find((x) => x.startsWith(
    'Auto-applied decryption material found alongside the capture: -o tls.keylog_file:'));
  assert.ok(w, JSON.stringify(result.warnings));
  assert.ok(w.includes(`${dir}/SSLKEYLOG.TXT. `), w);

  // The caller's own key log preference wins: nothing is added.
  writeFileSync(join(dir, 'own.keys'), '');
  const own = (await analyze(client, { pcap_file: cap, tshark_args: `-o  tls.keylog_file:${join(dir, 'own.keys')}` })).result;
  assert.ok(!own.warnings.some((x) => x.startsWith('Auto-applied decryption')), JSON.stringify(own.warnings));
});

test('refused arguments start no child; a failing scan is reported with its stderr', async (t) => {
  const dir = scratch(t);
  const cap = randomUdp(join(dir, 'n.pcap'));
  const fake = standInTshark(dir, 'echo "cannot read this" >&2; exit 2');
  const { client } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: fake.path } });
  for (const tshark_args of [['-X', 'lua_script:a.lua'], '-X  lua_script:a.lua', ['-o', 'tls.debug_file:d.log']]) {
    const { result } = await analyze(client, { pcap_file: cap, tshark_args });
    assert.equal(result.success, false);
    assert.match(result.error, /^tshark argument '.*' is not accepted through MCP: it (loads code|writes files)$/);
    assert.deepEqual(result.detected_protocols, []);
  }
  assert.equal(existsSync(fake.log), false, 'no tshark ran');

  const { result } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, false);
  assert.match(result.error, /^trellisan protocols failed with status: \d+$/);
  assert.ok(result.warnings.some((x) => x.includes('cannot read this')), JSON.stringify(result.warnings));
  assert.equal(result.recommendation, '');
  assert.ok(result.samples_root.length > 0);
  assert.ok(readFileSync(fake.log, 'utf8').length > 0);
});

test('radio captures: L2 over UDP, a probed user link type, bare GTP-U with its note', async (t) => {
  const fixtures = join(SOURCE_DIR, 'tests', 'fixtures', 'captures', 'linktype');
  const { client } = await connect(t);

  const udp = (await analyze(client, { pcap_file: join(fixtures, 'mac_lte_over_udp.pcap') })).result;
  assert.equal(udp.success, true, JSON.stringify(udp));
  assert.ok(udp.detected_protocols.some((p) => p.name === 'MAC-LTE'), JSON.stringify(udp.detected_protocols));
  assert.equal(udp.auto_applied_tshark_args.length, 12);
  assert.equal(udp.auto_applied_tshark_args[1], 'mac_lte_udp');
  assert.equal(udp.auto_applied_dlt, undefined);
  assert.ok(udp.warnings.some((w) => w.startsWith('Auto-applied L2-over-UDP heuristics')
    || w.startsWith('Initial scan found no known protocol')), JSON.stringify(udp.warnings));

  const ngap = (await analyze(client, { pcap_file: join(fixtures, 'dlt155_ngap.pcap') })).result;
  assert.equal(ngap.success, true, JSON.stringify(ngap));
  assert.equal(ngap.auto_applied_dlt, 155, JSON.stringify(ngap));
  assert.ok(ngap.warnings.some((w) => w.startsWith('Auto-applied DLT_USER → ngap mapping for DLT=155 (')),
    JSON.stringify(ngap.warnings));

  const gtp = (await analyze(client, { pcap_file: join(fixtures, 'dlt157_gtpu_pdcp.pcap') })).result;
  assert.equal(gtp.success, true, JSON.stringify(gtp));
  assert.equal(gtp.auto_applied_dlt, 157, JSON.stringify(gtp));
  assert.ok(gtp.warnings.some((w) => w.startsWith('Auto-applied DLT_USER → gtp mapping for DLT=157 (bare GTP-U).')));
  assert.ok(gtp.warnings.some((w) => w.startsWith('Mapped DLT_USER → gtp: this is bare GTP-U')), JSON.stringify(gtp.warnings));
});

test('statistics passes: a quoted argument string splits into shell words; a failing pass is named', async (t) => {
  const dir = scratch(t);
  const cap = sipCall(join(dir, 'call.pcap'));
  const counts = (r) => r.detected_protocols.map((p) => `${p.name}=${p.frame_count}`);
  const { client } = await connect(t);
  const plain = (await analyze(client, { pcap_file: cap })).result;
  const quoted = (await analyze(client, { pcap_file: cap, tshark_args: "-n -o 'tcp.check_checksum:FALSE'" })).result;
  assert.deepEqual(counts(quoted), counts(plain));
  assert.deepEqual(counts(plain), ['SIP=2', 'RTP=12', 'RTCP=1']);
  assert.ok(!quoted.warnings.some((w) => w.startsWith('Frame counting pass')), JSON.stringify(quoted.warnings));

  // tshark refuses the statistics runs only: the result says so instead of ranking on zeros.
  const fake = standInTshark(scratch(t), 'if has_option -z "$@"; then echo "statistics refused" >&2; exit 3; fi\nexec tshark "$@"');
  const { client: refusing } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: fake.path } });
  const failed = (await analyze(refusing, { pcap_file: cap })).result;
  assert.equal(failed.success, true, JSON.stringify(failed));
  for (const pass of ['io,phs', 'io,stat'])
    assert.ok(failed.warnings.includes(`Frame counting pass \`tshark -z ${pass}\` failed (exit status: 3): statistics refused. `
      + 'The frame_count of the protocols it counts stays 0, so the sample ranking does not weigh them by volume.'),
    JSON.stringify(failed.warnings));

  // A capture cut short inside its last packet: tshark counts the frames before the damage and
  // then fails; those counts stand, from either pass (the hierarchy pass silenced in the second).
  const cut = join(dir, 'cut.pcap');
  const whole = readFileSync(cap);
  writeFileSync(cut, whole.subarray(0, whole.length - 10));
  const silent = standInTshark(scratch(t), 'if has_words -z io,phs "$@"; then exit 0; fi\nexec tshark "$@"');
  const { client: interval } = await connect(t, { env: { TRELLISAN_TSHARK_PATH: silent.path } });
  for (const c of [client, interval]) {
    const r = (await analyze(c, { pcap_file: cut })).result;
    assert.equal(r.success, true, JSON.stringify(r));
    assert.deepEqual(counts(r).slice(0, 2), ['SIP=2', 'RTP=12']);
    assert.ok(!r.warnings.some((w) => w.startsWith('Frame counting pass')), JSON.stringify(r.warnings));
  }
});

// A plain SIP call (INVITE … BYE, 200 OK): the sample analyze_capture puts first is ims, and
// that sample's sessions template, run by the binary, gives one call that ends as success.
test('a plain SIP call: the suggested ims sessions template closes the call once, as success', async (t) => {
  const cap = join(SOURCE_DIR, 'tests', 'fixtures', 'captures', 'sip_call_udp.pcap');
  const { client } = await connect(t);
  const { result } = await analyze(client, { pcap_file: cap });
  assert.equal(result.success, true, JSON.stringify(result));
  const top = result.suggested_templates[0].template_path;
  assert.ok(top.startsWith('ims/'), JSON.stringify(result.suggested_templates));
  const sessions = join(result.samples_root, dirname(top), 'sessions.fxt.xml');
  const out = join(scratch(t), 'out');
  execFileSync(BIN, ['generate', '--fxt', sessions, '--input', cap, '--output', out, '--format', 'ndjson'],
    { env: { ...process.env, HOME: scratch(t) }, stdio: 'pipe' });
  const files = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true }))
      if (e.isDirectory()) walk(join(d, e.name));
      else if (/^[0-9]{5,}\.ndjson$/.test(e.name)) files.push(relative(out, join(d, e.name)));
  };
  walk(out);
  assert.deepEqual(files, ['sip_call_udp/dialog/success/00001.ndjson']);
});
