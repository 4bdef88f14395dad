// Arguments that work for every tool, and the folder they name, so that a test can make
// one argument wrong and know that it is the only fault: a capture, a template, a flow and
// its remarks, and an output folder (an explicit port axis spares the loopback scan).
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EXPLORE_FXT, SIP_CALL } from './explore_project.mjs';

const NDJSON_LINE = JSON.stringify({ id: 1, timestamp: '2023-11-14T22:13:20Z', frame: 1,
  src: { kind: 'ip', addr: '10.0.0.1' }, dst: { kind: 'ip', addr: '10.0.0.2' }, label: 'L', params: [] });

export function fillToolFolder(dir) {
  copyFileSync(SIP_CALL, join(dir, 'call.pcap'));
  writeFileSync(join(dir, 'explore.fxt.xml'), EXPLORE_FXT);
  writeFileSync(join(dir, 'call.ndjson'), `${NDJSON_LINE}\n`);
  writeFileSync(join(dir, 'call.remarks.md'), '<!-- frame: 1 -->\nFirst\n');
  mkdirSync(join(dir, 'out'), { recursive: true });
  return dir;
}

export const WORKING_ARGUMENTS = {
  analyze_capture: (d) => ({ pcap_file: join(d, 'call.pcap') }),
  apply_remarks: (d) => ({ ndjson: join(d, 'call.ndjson'), remarks: join(d, 'call.remarks.md') }),
  clean: (d) => ({ output_dir: join(d, 'out') }),
  convert: (d) => ({ input: [join(d, 'call.ndjson')], format: 'ndjson' }),
  explore: (d) => ({ input: [join(d, 'call.pcap')], fxt_file: join(d, 'explore.fxt.xml'), output_dir: join(d, 'out'),
    format: ['ndjson'], axis: 'port' }),
  extract_endpoints: (d) => ({ pcap_file: join(d, 'call.pcap') }),
  extract_fields: (d) => ({ pcap_file: join(d, 'call.pcap'), protocols: ['sip'] }),
  extract_sessions: (d) => ({ input: [join(d, 'call.pcap')], fxt_file: join(d, 'explore.fxt.xml'),
    output_dir: join(d, 'out'), format: ['ndjson'], axis: 'port' }),
  materialize_config: (d) => ({ pcap_file: join(d, 'call.pcap') }),
  query_fields: (d) => ({ pcap_file: join(d, 'call.pcap'), fields: ['frame.number'] }),
  validate_fxt: (d) => ({ fxt_file: join(d, 'explore.fxt.xml') }),
};

// Whether a parameter's schema takes a value of JSON type `type` ('string', 'array').
export const admits = (schema, type) => [schema.type].flat().includes(type) ||
  (schema.anyOf ?? []).some((s) => s.$ref === '#/$defs/TsharkArgs');
