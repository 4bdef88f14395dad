// What the explore tool adds beyond its child: explore calls through the MCP SDK client on a
// 10,000-packet SIP capture (axis given, so generate is the only child), against the same
// generate run started directly and, where strace is installed, against the walls of the
// server's own generate children. Usage: node bench/mcp_explore_overhead.mjs [path/to/trellisan] [runs]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const root = resolve(new URL('..', import.meta.url).pathname);
const bin = resolve(process.argv[2] ?? join(root, 'build/trellisan'));
const runs = Number(process.argv[3] ?? 5);
const dir = mkdtempSync(join(tmpdir(), 'trellisan-explore-bench-'));

// The fixture call repeated to 10,000 packets with rising times.
const fixture = readFileSync(join(root, 'tests/fixtures/captures/sip_call_udp.pcap'));
const records = [];
for (let at = 24; at + 16 <= fixture.length;) {
  const len = fixture.readUInt32LE(at + 8);
  records.push(fixture.subarray(at, at + 16 + len));
  at += 16 + len;
}
const out = [fixture.subarray(0, 24)];
for (let i = 0; i < 10000; i++) {
  const r = Buffer.from(records[i % records.length]);
  r.writeUInt32LE(1704103200 + Math.floor(i / 7), 0);
  out.push(r);
}
const capture = join(dir, 'calls.pcap');
writeFileSync(capture, Buffer.concat(out));
const fxt = join(dir, 'explore.fxt.xml');
writeFileSync(fxt, '<FXT><udp-message><opcode display="brief">sip.Method</opcode><param display="brief">sip.Call-ID</param></udp-message><udp-message><opcode display="brief">sip.Status-Code</opcode></udp-message></FXT>\n');
const output = join(dir, 'output');
const env = { ...process.env, TRELLISAN_NO_WELCOME: '1', TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN: '1' };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const epochMs = () => performance.timeOrigin + performance.now();

// The server runs under strace (seccomp-filtered, so only execve and wait4 stop it): the
// server's own wait4 for each generate child gives that child's wall as the server saw it,
// which a separate run of generate only approximates.
const trace = join(dir, 'server.strace');
const traced = spawnSync('strace', ['-V']).status === 0;
const transport = traced
  ? new StdioClientTransport({ command: 'strace', args: ['-f', '--seccomp-bpf', '-ttt', '-e', 'trace=execve,wait4', '-o', trace,
      bin, 'mcp', 'server'], env })
  : new StdioClientTransport({ command: bin, args: ['mcp', 'server'], env });
const client = new Client({ name: 'bench', version: '1' });
await client.connect(transport);
// Interleaved, so that load changes on a shared machine hit both sides alike.
const child = [];
const calls = [];
for (let i = 0; i < runs; i++) {
  let t0 = performance.now();
  execFileSync(bin, ['generate', '--output-mode=json', `--fxt=${fxt}`, `--output=${output}`, '--format=ndjson',
    '--axis=port', `--input=${capture}`], { env, stdio: 'ignore' });
  child.push(performance.now() - t0);
  const start = epochMs();
  t0 = performance.now();
  const r = await client.callTool({ name: 'explore', arguments: {
    input: [capture], fxt_file: fxt, output_dir: output, format: ['ndjson'], axis: 'port', auto_open: false } });
  calls.push({ start, end: epochMs(), wall: performance.now() - t0 });
  if (!r.structuredContent?.success) throw new Error(JSON.stringify(r.structuredContent));
}
await client.close();

// Children of the server's own process tree: generate's execve to the server's wait4 for it.
const spans = [];
if (traced) {
  const began = new Map();
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    const exec = line.match(/^(\d+) (\d+\.\d+) execve\("[^"]*", \["[^"]*", "generate"/);
    if (exec) began.set(exec[1], Number(exec[2]) * 1000);
    const reaped = line.match(/^\d+ (\d+\.\d+) (?:<\.\.\. wait4 resumed>|wait4\()(?:.*?)\) = (\d+)$/);
    if (reaped && began.has(reaped[2])) spans.push({ from: began.get(reaped[2]), to: Number(reaped[1]) * 1000 });
  }
}
const c = median(child), e = median(calls.map((x) => x.wall));
console.log(`generate child alone: ${c.toFixed(1)} ms (median of ${runs})`);
console.log(`explore call:         ${e.toFixed(1)} ms`);
if (spans.length) {
  const own = calls.map((call) => call.wall - spans.filter((s) => s.from >= call.start && s.to <= call.end)
    .reduce((sum, s) => sum + (s.to - s.from), 0));
  console.log(`explore minus its own children: ${median(own).toFixed(1)} ms median, ` +
    `${Math.max(...own).toFixed(1)} ms worst (target < 50 ms)`);
} else {
  console.log(`explore overhead:     ${(e - c).toFixed(1)} ms against the separate run (strace missing; target < 50 ms)`);
}
