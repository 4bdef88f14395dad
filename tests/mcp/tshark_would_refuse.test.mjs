// Words from an MCP caller that the installed tshark itself would refuse, ending the whole
// run: a decode-as protocol or a capture file format it does not know, a hosts file without
// an entry. Each fails the call at once with its reason, and tshark never gets it; the same
// words written as tshark takes them, and a MATE configuration whose comment speaks of
// including, run and draw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, standInTshark } from './child_tools_support.mjs';
import { project } from './explore_project.mjs';

const refusal = (item, why) => `tshark argument '${item}' is not accepted through MCP: ${why}`;

test('a word tshark would refuse fails the call with its reason; as tshark takes it, the call draws', async (t) => {
  const dir = project(t);
  writeFileSync(join(dir, 'lab.hosts'), "# The lab's hosts: none named yet.\n\n");
  writeFileSync(join(dir, 'named.hosts'), '10.0.0.1 proxy\n');
  writeFileSync(join(dir, 'note.cfg'), '// This file does not include other files.\n'
    + 'Pdu sip_pdu Proto sip Transport ip { Extract addr From ip.addr; };\n');
  // Records what tshark receives, then runs the real one.
  const recorder = standInTshark(dir, 'exec tshark "$@"');
  const { client } = await connect(t, { cwd: dir, env: { TRELLISAN_TSHARK_PATH: recorder.path } });
  const explore = (tshark_args) => call(client, 'explore', {
    input: ['call.pcap'], fxt_file: 'explore.fxt.xml', output_dir: 'output', tshark_args,
  });

  const hosts = join(dir, 'lab.hosts');
  const REFUSED = [
    [['-d', 'udp.port==5073,sip#x'], refusal('-d udp.port==5073,sip#x',
      'this tshark has no protocol sip#x for the layer type udp.port')],
    [['-H', hosts], refusal('-H', `tshark would read ${hosts}: it holds no host entry (an address followed by a name)`)],
    [['-X', 'read_format:pcap'], refusal('-X read_format:pcap', 'this tshark has no capture file format of that name')],
  ];
  for (const [words, error] of REFUSED) {
    for (const tshark_args of [words, words.join(' ')]) {
      const r = await explore(tshark_args);
      assert.equal(r.success, false, JSON.stringify(r));
      assert.equal(r.error, error);
    }
    const stored = await call(client, 'materialize_config', { pcap_file: join(dir, 'call.pcap'), tshark_arg: words });
    assert.equal(stored.success, false, JSON.stringify(stored));
    assert.equal(stored.error, error);
  }
  const before = existsSync(recorder.log) ? readFileSync(recorder.log, 'utf8') : '';
  for (const text of ['sip#x', 'lab.hosts', 'read_format:pcap']) assert.ok(!before.includes(text), `tshark received ${text}`);

  // Taken: the call runs to the end and the call is drawn.
  for (const words of [['-d', 'udp.port==5073,sip'], ['-H', join(dir, 'named.hosts')],
    ['-o', `mate.config:${join(dir, 'note.cfg')}`], ['-X', 'read_format:Wireshark/tcpdump/... - pcap']]) {
    const r = await explore(words);
    assert.equal(r.success, true, `${words.join(' ')}: ${JSON.stringify(r)}`);
    assert.ok(r.message_count > 0, JSON.stringify(r));
    assert.ok(readFileSync(recorder.log, 'utf8').includes(words[1]), `tshark did not receive ${words[1]}`);
  }
});
