// Wireshark's tools take any word that begins "--log-file" as their log file wherever it
// stands, even as another option's value, and empty that file. Every string parameter of
// every tool (taken from the server's own tools/list, so that new parameters are covered)
// is set to such a word naming a file of the working folder; the file keeps its bytes
// whatever the tool makes of the call.
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, connect, scratch, SOURCE_DIR } from './child_tools_support.mjs';
import { EXPLORE_FXT } from './explore_project.mjs';

// Tools that run tshark many times per call.
export const PROBING_TOOLS = ['materialize_config', 'analyze_capture'];

const VICTIM = 'V';
const WORD = `--log-file=${VICTIM}`;

// The types a property of a schema can take.
function types(schema) {
  if (schema.type) return [].concat(schema.type);
  return (schema.anyOf ?? schema.oneOf ?? []).flatMap(types);
}
const takesText = (schema) => types(schema).includes('string');
const takesTextList = (schema) => types(schema).includes('array')
  && [schema, ...(schema.anyOf ?? schema.oneOf ?? [])].some((s) => s.items && types(s.items).includes('string'));

// Sweeps the tools whose names pass `wanted`; returns the number of calls made.
export async function sweep(t, wanted) {
  const dir = scratch(t);
  const cap = join(dir, 'call.pcap');
  copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures/sip_udp_one.pcap'), cap);
  // A capture by the word's own name, so that tools which look for the file go on to run tshark.
  copyFileSync(cap, join(dir, WORD));
  writeFileSync(join(dir, 'explore.fxt.xml'), EXPLORE_FXT);
  const victim = join(dir, VICTIM);
  const precious = 'precious\n';
  writeFileSync(victim, precious);

  // Working values for the other parameters, so that each call gets as far as it can.
  const working = {
    pcap_file: cap, input: [cap], fxt_file: join(dir, 'explore.fxt.xml'), output_dir: join(dir, 'out'),
    fields: ['sip.Method'], display_filter: 'sip', protocols: ['sip'],
  };
  const { client } = await connect(t, { cwd: dir });
  const { tools } = await client.listTools();
  let swept = 0;
  for (const tool of tools.filter((tool) => wanted(tool.name))) {
    const props = tool.inputSchema.properties ?? {};
    const base = {};
    for (const [name, schema] of Object.entries(props)) {
      if (!(name in working)) continue;
      const value = working[name];
      if (Array.isArray(value) ? takesTextList(schema) : takesText(schema)) base[name] = value;
      else if (Array.isArray(value) && takesText(schema)) base[name] = value[0];
    }
    for (const [name, schema] of Object.entries(props)) {
      const values = [];
      if (takesText(schema)) values.push(WORD);
      if (takesTextList(schema)) values.push(['--log-file', VICTIM], [WORD]);
      for (const value of values) {
        try {
          await call(client, tool.name, { ...base, [name]: value });
        } catch {
          // Refused as invalid arguments: nothing ran.
        }
        swept += 1;
        assert.equal(readFileSync(victim, 'utf8'), precious, `${tool.name} ${name}=${JSON.stringify(value)}`);
      }
    }
  }
  return swept;
}
