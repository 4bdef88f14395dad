// validate_fxt through the official SDK client: template checks, the field discovery hint,
// capture coverage with expected and shadowing conflicts, and refused tshark arguments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { call, connect, scratch } from './child_tools_support.mjs';
import { SOURCE_DIR } from './harness.mjs';

const two = (a, b) => `<FXT>\n${a}\n${b}\n</FXT>\n`;
const OK = two('<udp-message><opcode display="brief">sip.Method</opcode></udp-message>',
  '<udp-message><opcode display="brief">sip.Status-Code</opcode></udp-message>');

async function setup(t) {
  const d = scratch(t);
  mkdirSync(join(d, 'nosamples'));
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap'), join(d, 'sip.pcap'));
  writeFileSync(join(d, 'ok.fxt.xml'), OK);
  writeFileSync(join(d, 'typo.fxt.xml'), OK.replace('sip.Method', 'sip.Methd'));
  writeFileSync(join(d, 'same.fxt.xml'), two('<udp-message><opcode display="brief">sip.CSeq.method</opcode></udp-message>',
    '<udp-message><opcode display="brief">sip.CSeq.method</opcode></udp-message>'));
  writeFileSync(join(d, 'shadow.fxt.xml'), two('<udp-message><opcode display="brief">sip.CSeq.method</opcode></udp-message>',
    '<udp-message bookmark="true"><opcode display="brief" match="^INVITE$">sip.Method</opcode></udp-message>'));
  const { client } = await connect(t, { cwd: d, env: { TRELLISAN_SAMPLES_DIR: join(d, 'nosamples') } });
  return { d, client };
}

test('template checks without a capture', async (t) => {
  const { client } = await setup(t);
  const missing = await call(client, 'validate_fxt', { fxt_file: 'missing.fxt.xml' });
  assert.equal(missing.valid, false);
  assert.equal(missing.issues.length, 1);
  assert.equal(missing.issues[0].code, 'FXT-IO');
  assert.equal(missing.issues[0].line, null);
  assert.equal(missing.summary, "Failed to read FXT file 'missing.fxt.xml'");

  const ok = await call(client, 'validate_fxt', { fxt_file: 'ok.fxt.xml' });
  assert.equal(ok.summary, "FXT file 'ok.fxt.xml' is valid. Found 0 session type(s) and 2 message template(s).");
  assert.equal(ok.detail_hint, 'Lean summary. Re-run with detail:"full" to see all parsed templates, session types, and expected conflicts.');
  assert.equal(ok.message_templates, undefined);

  const typo = await call(client, 'validate_fxt', { fxt_file: 'typo.fxt.xml' });
  const hints = typo.issues.filter((i) => i.code === 'FXT-FIELD-DISCOVERY-HINT');
  assert.equal(hints.length, 1);
  assert.ok(hints[0].message.startsWith("to find the right field name, browse this Wireshark's registry with `tshark -G fields`"));
  // A command without registration arguments is not told to keep any.
  assert.ok(!hints[0].message.includes('registration arguments'), hints[0].message);
});

test('the field discovery hint runs as printed, with registry arguments and a program path to quote', async (t) => {
  const { d } = await setup(t);
  // The real tshark under a path with a blank, so the PowerShell form differs from the POSIX one.
  mkdirSync(join(d, 'wire shark'));
  const tshark = join(d, 'wire shark', 'tshark');
  symlinkSync(execFileSync('sh', ['-c', 'command -v tshark'], { encoding: 'utf8' }).trim(), tshark);
  const { client } = await connect(t, { cwd: d, env: { TRELLISAN_SAMPLES_DIR: join(d, 'nosamples'), TRELLISAN_TSHARK_PATH: tshark } });
  const r = await call(client, 'validate_fxt', { fxt_file: 'typo.fxt.xml', tshark_args: ['-o', 'tcp.check_checksum:FALSE'] });
  const hint = r.issues.find((i) => i.code === 'FXT-FIELD-DISCOVERY-HINT').message;
  const [, posix, powershell] = hint.match(/with `([^`]*)`.* In PowerShell, run it as `([^`]*)`/);
  assert.equal(posix, `'${tshark}' -G fields -o tcp.check_checksum:FALSE`);
  assert.equal(powershell, `& '${tshark}' -G fields -o tcp.check_checksum:FALSE`);
  assert.ok(hint.includes('Run these registration arguments exactly as shown'), hint);
  const run = spawnSync('sh', ['-c', `${posix} >/dev/null`], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
});

test('capture coverage, expected conflicts and a shadowed bookmark', async (t) => {
  const { client } = await setup(t);
  const same = await call(client, 'validate_fxt', { fxt_file: 'same.fxt.xml', pcap_file: 'sip.pcap', detail: 'full' });
  assert.equal(same.conflict_summary,
    '1 expected conflict pattern(s) across 7 frame(s) - first-match-wins behavior working as intended.');
  assert.equal(same.conflicts.length, 1);
  assert.equal(same.conflicts[0].is_expected, true);
  assert.equal(same.conflicts[0].recommendation, undefined);
  assert.equal(same.conflicts[0].matching_templates[0].index, 0);
  assert.equal(same.conflicts[0].matching_templates[0].wins, true);
  assert.equal(same.packets_scanned, 7);
  assert.equal(same.messages_matched, 7);
  assert.equal(same.message_templates.length, 2);
  // A packet limit holds for both passes: coverage and conflicts speak of the same frames.
  const limited = await call(client, 'validate_fxt', { fxt_file: 'same.fxt.xml', pcap_file: 'sip.pcap', max_packets: 3 });
  assert.equal(limited.packets_scanned, 3);
  assert.equal(limited.conflict_summary,
    '1 expected conflict pattern(s) across 3 frame(s) - first-match-wins behavior working as intended.');

  const shadow = await call(client, 'validate_fxt', { fxt_file: 'shadow.fxt.xml', pcap_file: 'sip.pcap' });
  assert.equal(shadow.valid, true);
  assert.ok(shadow.issues.some((i) => i.code === 'FXT-BOOKMARK-SHADOWED' && i.severity === 'warning'));
  assert.ok(shadow.issues.some((i) => i.message === '1 suspicious template conflict(s) detected. Review to ensure intended behavior.'));
  assert.ok(shadow.conflicts[0].recommendation.startsWith(
    "BOOKMARK SHADOWED: template #0 ('sip.CSeq.method', not bookmarked) matches before bookmarked template(s) #1 ('sip.Method') on 1 frame(s) [1]."));
});

// A capture that cannot be checked, for whatever reason, leaves the template's own verdict
// standing and is named in one warning.
test('a missing, foreign, FIFO or kernel-file capture: the template verdict stands, the capture is warned about', async (t) => {
  const { d, client } = await setup(t);
  execFileSync('mkfifo', [join(d, 'fifo.pcap')]);
  symlinkSync('/proc/self/pagemap', join(d, 'kernel.pcap'));
  for (const fxt of ['ok.fxt.xml', 'typo.fxt.xml']) {
    const alone = await call(client, 'validate_fxt', { fxt_file: fxt });
    // A capture the check never opened has no coverage figure; a failed run reports none measured.
    const unread = 'FXT valid. 0 session type(s), 2 template(s). PCAP: the capture was not read, so there is no coverage figure.';
    const failed = 'FXT valid. 0 session type(s), 2 template(s). PCAP: 0 messages matched from 0 packets scanned (0% coverage).';
    for (const [pcap, warning, summary] of [
      ['missing.pcap', /^PCAP validation skipped: Cannot read capture missing\.pcap: it does not exist$/, unread],
      ['ok.fxt.xml', /^PCAP validation command failed: /, failed],
      ['fifo.pcap', /^PCAP validation skipped: Cannot read capture fifo\.pcap: it is a FIFO, not a regular file$/, unread],
      ['kernel.pcap', /^PCAP validation skipped: Cannot read capture kernel\.pcap: it is a file of the kernel's own/, unread],
    ]) {
      const r = await call(client, 'validate_fxt', { fxt_file: fxt, pcap_file: pcap });
      assert.equal(r.valid, alone.valid, `${fxt} ${pcap}`);
      assert.deepEqual(r.issues.slice(0, alone.issues.length), alone.issues, `${fxt} ${pcap}`);
      const added = r.issues.slice(alone.issues.length).filter((i) => i.severity !== 'info');
      assert.equal(added.length, 1, JSON.stringify(added));
      assert.equal(added[0].severity, 'warning');
      assert.match(added[0].message, warning);
      assert.equal(r.packets_scanned, undefined);
      assert.equal(r.summary, alone.valid ? summary : alone.summary, `${fxt} ${pcap}`);
    }
  }
});

test('refused tshark arguments start nothing', async (t) => {
  const { d, client } = await setup(t);
  const r = await call(client, 'validate_fxt', { fxt_file: 'ok.fxt.xml', pcap_file: 'sip.pcap', tshark_args: ['-w', 'x.pcap'] });
  assert.equal(r.valid, false);
  const refusal = r.issues.find((i) => i.code === 'FXT-TSHARK-ARGS');
  assert.equal(refusal.severity, 'error');
  assert.match(refusal.message, /is not accepted through MCP/);
  assert.equal(existsSync(join(d, 'x.pcap')), false);
});

test("only tshark's own lines are labelled tshark's, and no private folder is named", async (t) => {
  const { d, client } = await setup(t);
  // Remarks beside the capture: the check's own run notes that it keeps no packet trees.
  mkdirSync(join(d, 'sip.remarks'));
  writeFileSync(join(d, 'sip.remarks', 'explore.remarks.md'), '<!-- frame: 1 -->\nthe INVITE\n');
  const r = await call(client, 'validate_fxt', { fxt_file: 'ok.fxt.xml', pcap_file: 'sip.pcap' });
  for (const issue of r.issues) {
    assert.doesNotMatch(issue.message, /validate_fxt_/, issue.message);
    if (issue.message.startsWith('tshark: ')) assert.doesNotMatch(issue.message, /^tshark: (⚠️|✅|📋|\[)/u, issue.message);
  }
});
