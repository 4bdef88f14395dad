// extract_endpoints through the SDK client: the `endpoints` command run as a child.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, standInTshark, udpPcap, SOURCE_DIR } from './child_tools_support.mjs';

const PORT_HINT = 'Save as hosts.txt (one line each: IP:port, spaces or tabs, name) in the PCAP directory. Pass via '
  + 'hosts_file parameter to explore/extract_sessions.';
const IP_HINT = 'Save as hosts.txt (one line each: IP, spaces or tabs, name) in the PCAP directory. Pass via '
  + 'hosts_file parameter to explore/extract_sessions.';

test('endpoints per axis, concurrent calls apart, no result file left', async (t) => {
  const dir = scratch(t);
  const u = udpPcap(join(dir, 'u.pcap'));
  const v = udpPcap(join(dir, 'v.pcap'), { src: [192, 168, 1, 1], dst: [192, 168, 1, 2], sport: 1000, dport: 2000 });
  const { client, tmp } = await connect(t, { cwd: dir });

  const port = await call(client, 'extract_endpoints', { pcap_file: 'u.pcap', axis: 'port' });
  assert.equal(port.success, true, JSON.stringify(port));
  assert.deepEqual(port.endpoints, ['10.0.0.1:5060', '10.0.0.2:5061']);
  assert.equal(port.packets_scanned, 1);
  assert.equal(port.hint, PORT_HINT);

  const [a, b] = await Promise.all([
    call(client, 'extract_endpoints', { pcap_file: u }),
    call(client, 'extract_endpoints', { pcap_file: v }),
  ]);
  assert.deepEqual(a.endpoints, ['10.0.0.1', '10.0.0.2']);
  assert.deepEqual(b.endpoints, ['192.168.1.1', '192.168.1.2']);
  assert.equal(a.hint, IP_HINT);
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('extract_endpoints')), []);

  // Any other axis is refused in the tool's own words, before a child runs.
  for (const axis of ['Port', 'IP', '', 'bogus']) {
    const bad = await call(client, 'extract_endpoints', { pcap_file: u, axis });
    assert.equal(bad.success, false);
    assert.equal(bad.error, `Invalid axis ${JSON.stringify(axis)}: extract_endpoints lists endpoints by "ip" `
      + '(addresses), "port" (address:port pairs) or "mac" (link-layer addresses) only.');
    assert.equal(bad.hint, undefined);
  }
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('extract_endpoints')), []);
});

test('a string with an unclosed quote warns first; refused tshark arguments start no child', async (t) => {
  const dir = scratch(t);
  const u = udpPcap(join(dir, 'u.pcap'));
  const { client } = await connect(t);
  const quoted = await call(client, 'extract_endpoints', { pcap_file: u, tshark_args: "-o 'x" });
  assert.equal(quoted.success, true, JSON.stringify(quoted));
  assert.equal(quoted.warnings[0], 'tshark_args has unmatched quotes and could not be parsed: "-o \'x"');

  const fake = standInTshark(dir, 'exit 1');
  const logged = await connect(t, { env: { TRELLISAN_TSHARK_PATH: fake.path } });
  for (const tshark_args of [['-X', 'lua_script:x.lua'], '-n -w /tmp/out.pcap', ['-o', 'tls.debug_file:d.log']]) {
    const r = await call(logged.client, 'extract_endpoints', { pcap_file: u, tshark_args });
    assert.equal(r.success, false);
    assert.match(r.error, /^tshark argument '.*' is not accepted through MCP: it (loads code|writes files)$/);
  }
  assert.equal(existsSync(fake.log), false);
});

// tshark's own endpoint statistics of a capture, by the table titles it prints.
function tsharkEndpoints(capture, taps) {
  const args = ['-n', '-q', '-r', capture];
  for (const tap of taps) args.push('-z', `endpoints,${tap}`);
  const text = execFileSync('tshark', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const found = new Set();
  let ports = null;
  for (const line of text.split('\n')) {
    const title = line.match(/^(.+) Endpoints$/);
    if (title) { ports = ['TCP', 'UDP', 'SCTP'].includes(title[1]); continue; }
    if (ports === null || !line || /^[ =]|^Filter:/.test(line)) continue;
    const [address, port] = line.trim().split(/\s+/);
    found.add(!ports ? address : address.includes(':') ? `[${address}]:${port}` : `${address}:${port}`);
  }
  return [...found].sort();
}

test('the OpenFlow sample lists the addresses its packet-ins carry, as tshark\'s statistics do', async (t) => {
  const capture = join(SOURCE_DIR, 'samples', 'open-flow', 'open-flow.pcap');
  const { client } = await connect(t);
  const ip = await call(client, 'extract_endpoints', { pcap_file: capture });
  assert.equal(ip.success, true, JSON.stringify(ip));
  assert.deepEqual(ip.endpoints, tsharkEndpoints(capture, ['ip', 'ipv6']));
  assert.ok(ip.endpoints.includes('192.0.2.101') && ip.endpoints.includes('192.0.2.102'), JSON.stringify(ip));
  assert.equal(ip.packets_scanned, 26);
  for (const [axis, taps] of [['port', ['tcp', 'udp', 'sctp']], ['mac', ['eth', 'wlan']]]) {
    const r = await call(client, 'extract_endpoints', { pcap_file: capture, axis });
    assert.equal(r.success, true, JSON.stringify(r));
    assert.deepEqual(r.endpoints, tsharkEndpoints(capture, taps), axis);
  }
});
