// Pieces shared by the tests of the tools that run the program's own commands: a server
// with a private TMPDIR, small captures written byte by byte, and stand-in tshark scripts.
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connect as connectServer, scratch, BIN, SOURCE_DIR } from './harness.mjs';

export { scratch, BIN, SOURCE_DIR };

// A server with its own TMPDIR (returned, to look for leftover result files) and no browser.
export async function connect(t, { cwd, env = {} } = {}) {
  const tmp = scratch(t, 'trellisan-tmp-');
  const client = await connectServer(t, { cwd, env: { TMPDIR: tmp, TRELLISAN_INTERNAL_NO_BROWSER: '1', ...env } });
  return { client, tmp };
}

// The structured result of a tool call (the call itself must not be a protocol error).
export async function call(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  if (!r.structuredContent) throw new Error(`no structured content: ${JSON.stringify(r)}`);
  return r.structuredContent;
}

// A classic pcap file of the given link type holding the frames, one second apart.
export function pcap(path, linktype, frames) {
  const global = Buffer.alloc(24);
  global.writeUInt32LE(0xa1b2c3d4, 0);
  global.writeUInt16LE(2, 4);
  global.writeUInt16LE(4, 6);
  global.writeUInt32LE(65535, 16);
  global.writeUInt32LE(linktype, 20);
  const parts = [global];
  frames.forEach((frame, i) => {
    const rec = Buffer.alloc(16);
    rec.writeUInt32LE(1700000000 + i, 0);
    rec.writeUInt32LE(frame.length, 8);
    rec.writeUInt32LE(frame.length, 12);
    parts.push(rec, frame);
  });
  writeFileSync(path, Buffer.concat(parts));
  return path;
}

// An Ethernet/IPv4/UDP frame.
export function udpFrame({ src = [10, 0, 0, 1], dst = [10, 0, 0, 2], sport = 5060, dport = 5061, payload = 'hello' } = {}) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const udp = Buffer.alloc(8);
  udp.writeUInt16BE(sport, 0);
  udp.writeUInt16BE(dport, 2);
  udp.writeUInt16BE(8 + body.length, 4);
  const ip = Buffer.alloc(20);
  ip[0] = 0x45;
  ip.writeUInt16BE(20 + 8 + body.length, 2);
  ip[8] = 64;
  ip[9] = 17;
  Buffer.from(src).copy(ip, 12);
  Buffer.from(dst).copy(ip, 16);
  let sum = 0;
  for (let i = 0; i < 20; i += 2) sum += ip.readUInt16BE(i);
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  ip.writeUInt16BE(~sum & 0xffff, 10);
  const eth = Buffer.from([0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 6, 0x08, 0x00]);
  return Buffer.concat([eth, ip, udp, body]);
}

// A one-packet Ethernet/IPv4/UDP capture.
export function udpPcap(path, options = {}) {
  return pcap(path, 1, [udpFrame(options)]);
}

// Shell functions for stand-ins, which match whole words and never pieces of the joined
// words (a scratch folder's name may hold "-z"): `has_option -z "$@"` is true when a word is
// that option, alone or with its value attached ("-zio,stat,0"); `has_words W NEXT "$@"` when
// the word W is directly followed by the word NEXT.
export const WORD_TESTS = 'has_option() { o=$1; shift; for a in "$@"; do case "$a" in "$o"*) return 0 ;; esac; done; return 1; }\n'
  + 'has_words() { w=$1; n=$2; shift 2; p=; for a in "$@"; do [ "$p" = "$w" ] && [ "$a" = "$n" ] && return 0; p=$a; done; return 1; }\n';

// A stand-in tshark that logs every run and then does what `body` says (sh text, which may
// use the word tests above).
export function standInTshark(dir, body) {
  const path = join(dir, 'tshark');
  const log = join(dir, 'tshark.log');
  writeFileSync(path, `#!/bin/sh\necho "$@" >> '${log}'\n${WORD_TESTS}${body}\n`);
  chmodSync(path, 0o755);
  return { path, log };
}
