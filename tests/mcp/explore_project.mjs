// The project the explore tests work in: a scratch folder holding the SIP call fixture as
// call.pcap and an explore and a sessions template for it.
import { copyFileSync, writeFileSync } from 'node:fs';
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
