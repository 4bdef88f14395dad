// Shared pieces of the MCP tests: `trellisan mcp server` driven by the official SDK client
// over stdio, scratch folders, and a raw line client for framing tests.
//
//   const dir = scratch(t);
//   const client = await connect(t, { env: { TRELLISAN_DOCUMENTS_DIR: dir } });
//   const result = await client.callTool({ name: 'clean', arguments: { output_dir: dir } });
//
//   const raw = startRaw(t);                // no handshake done for you
//   raw.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {...} });
//   const answer = await raw.next();        // next parsed stdout line
//   const { code, stderr } = await raw.end(); // closes stdin, waits for exit
//   await raw.exited;                       // the server ended the session itself
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BIN = process.env.TRELLISAN_BIN;
export const SOURCE_DIR = process.env.TRELLISAN_SOURCE_DIR;
if (!BIN || !SOURCE_DIR) throw new Error('TRELLISAN_BIN and TRELLISAN_SOURCE_DIR must be set (ctest sets them)');

export function scratch(t, prefix = 'trellisan-mcp-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t?.after?.(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The environment of a server: a fresh HOME and TMPDIR, no welcome, no colour, and the
// TRELLISAN_* settings of the test run; SPDLOG_LEVEL only when the test sets it.
export function serverEnv(t, extra = {}) {
  const home = scratch(t, 'trellisan-home-');
  const tmp = scratch(t, 'trellisan-tmp-');
  const env = { PATH: process.env.PATH, HOME: home, TMPDIR: tmp, NO_COLOR: '1', TRELLISAN_NO_WELCOME: '1' };
  for (const [k, v] of Object.entries(process.env)) if (k.startsWith('TRELLISAN_')) env[k] = v;
  return { ...env, ...extra };
}

// An SDK client connected to a fresh server; closed when the test ends. Every tool result
// is checked by the SDK against the tool's outputSchema once tools/list has been read.
// `command` starts the server some other way (a fixed program, such as prlimit, that runs
// BIN with `args`).
export async function connect(t, { env = {}, args = ['mcp', 'server'], cwd, command = BIN } = {}) {
  const transport = new StdioClientTransport({ command, args, env: serverEnv(t, env), cwd, stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'trellisan-tests', version: '1.0.0' });
  await client.connect(transport);
  // The SDK gives up on a request after 60 s; a tool that runs tshark several times can take
  // longer on a crowded machine. A call that never answers still ends at the file's limit.
  const callTool = client.callTool.bind(client);
  client.callTool = (params, schema, options) => callTool(params, schema, { timeout: 600000, ...options });
  client.stderrText = () => stderr;
  t?.after?.(() => client.close());
  return client;
}

// A raw line client: one JSON text per line on stdin, parsed stdout lines in order.
export function startRaw(t, { env = {}, args = ['mcp', 'server'] } = {}) {
  const child = spawn(BIN, args, { env: serverEnv(t, env), stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  let stderr = '';
  const lines = [];
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      if (waiters.length) waiters.shift()(line);
      else lines.push(line);
    }
  });
  child.stderr.on('data', (d) => { stderr += d; });
  // A server that ended the session closes its stdin: a write racing that end fails with
  // EPIPE, which is the end the test expects, not a fault. Anything else still fails it.
  let stdinError = null;
  child.stdin.on('error', (e) => { if (e.code !== 'EPIPE') stdinError = e; });
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  t?.after?.(() => { if (child.exitCode === null) child.kill('SIGKILL'); });
  const raw = {
    child,
    sendText(text) { child.stdin.write(text); },
    send(message) { child.stdin.write(JSON.stringify(message) + '\n'); },
    // The next stdout line as text; rejects after `ms`.
    nextLine(ms = 10000) {
      if (lines.length) return Promise.resolve(lines.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms; stderr: ${stderr}`)), ms);
        waiters.push((line) => { clearTimeout(timer); resolve(line); });
      });
    },
    async next(ms) { return JSON.parse(await raw.nextLine(ms)); },
    // Sends initialize and the initialized notification; returns the initialize answer.
    async handshake(protocolVersion = '2025-06-18') {
      raw.send({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
      const answer = await raw.next();
      raw.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
      return answer;
    },
    // Closes stdin and waits for the exit; returns the status, signal, stderr and any
    // stdout lines not yet read.
    async end(ms = 15000) {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), ms);
      const { code, signal } = await exited;
      clearTimeout(timer);
      if (stdinError) throw stdinError;
      if (buffer) lines.push(buffer);
      return { code, signal, stderr, rest: lines.splice(0) };
    },
    exited,
    stderr: () => stderr,
  };
  return raw;
}
