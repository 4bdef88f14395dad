// The project the explore tests work in: a scratch folder holding the SIP call fixture as
// call.pcap and an explore and a sessions template for it; the call split into a series.
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch } from './child_tools_support.mjs';
import { SOURCE_DIR } from './harness.mjs';

export const SIP_CALL = join(SOURCE_DIR, 'tests/fixtures/captures/sip_call_udp.pcap');

export const EXPLORE_FXT = `<FXT>
  <udp-message>
    <opcode display="brief">sip.Method</opcode>
    <param display="brief">sip.Call-ID</param>
  </udp-message>
  <udp-message>
    <opcode display="brief">sip.Status-Code</opcode>
  </udp-message>
</FXT>
`;

export const SESSIONS_FXT = `<FXT>
  <session-type name="call">
    <key><protocol><field>sip.Call-ID</field></protocol></key>
  </session-type>
  <udp-message session-type="call" session-start="true">
    <opcode display="brief" match="^INVITE$">sip.Method</opcode>
  </udp-message>
  <udp-message session-type="call" session-stop="true" session-result="success">
    <opcode display="brief" match="^BYE$">sip.Method</opcode>
  </udp-message>
  <udp-message session-type="call">
    <opcode display="brief">sip.Method</opcode>
  </udp-message>
  <udp-message session-type="call">
    <opcode display="brief">sip.Status-Code</opcode>
  </udp-message>
</FXT>
`;

export function project(t) {
  const d = scratch(t);
  copyFileSync(SIP_CALL, join(d, 'call.pcap'));
  writeFileSync(join(d, 'explore.fxt.xml'), EXPLORE_FXT);
  writeFileSync(join(d, 'sessions.fxt.xml'), SESSIONS_FXT);
  return d;
}

// Classic pcap: the 24-byte file header and records of 16-byte headers and their bytes.
export function readPcap(buf) {
  const records = [];
  for (let at = 24; at + 16 <= buf.length;) {
    const len = buf.readUInt32LE(at + 8);
    records.push(Buffer.from(buf.subarray(at, at + 16 + len)));
    at += 16 + len;
  }
  return { header: buf.subarray(0, 24), records };
}
export const writePcap = (path, header, records) => writeFileSync(path, Buffer.concat([header, ...records]));

// The call as a ring-buffer series: its first four frames in part_00001.pcap, the rest in
// part_00002.pcap.
export function seriesParts(d) {
  const { header, records } = readPcap(readFileSync(SIP_CALL));
  writePcap(join(d, 'part_00001.pcap'), header, records.slice(0, 4));
  writePcap(join(d, 'part_00002.pcap'), header, records.slice(4));
  return ['part_00001.pcap', 'part_00002.pcap'];
}
