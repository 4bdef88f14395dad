// What the explore tool adds beyond its child: explore calls through the MCP SDK client on a
// 10,000-packet SIP capture (axis given, so generate is the only child), against the same
// generate run started directly. Usage: node bench/mcp_explore_overhead.mjs [path/to/trellisan] [runs]
import { execFileSync } from 'node:child_process';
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

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const client = new Client({ name: 'bench', version: '1' });
await client.connect(new StdioClientTransport({ command: bin, args: ['mcp', 'server'], env }));
// Interleaved, so that load changes on a shared machine hit both sides alike.
const child = [];
const calls = [];
for (let i = 0; i < runs; i++) {
  let t0 = performance.now();
  execFileSync(bin, ['generate', '--output-mode=json', `--fxt=${fxt}`, `--output=${output}`, '--format=ndjson',
    '--axis=port', `--input=${capture}`], { env, stdio: 'ignore' });
  child.push(performance.now() - t0);
  t0 = performance.now();
  const r = await client.callTool({ name: 'explore', arguments: {
    input: [capture], fxt_file: fxt, output_dir: output, format: ['ndjson'], axis: 'port', auto_open: false } });
  calls.push(performance.now() - t0);
  if (!r.structuredContent?.success) throw new Error(JSON.stringify(r.structuredContent));
}
await client.close();
const c = median(child), e = median(calls);
console.log(`generate child alone: ${c.toFixed(1)} ms (median of ${runs})`);
console.log(`explore call:         ${e.toFixed(1)} ms`);
console.log(`explore overhead:     ${(e - c).toFixed(1)} ms (target < 50 ms)`);
