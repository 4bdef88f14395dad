// A NUL byte (JSON "\u0000") in an argument is refused before anything runs: the file
// system and a child's argument list see only the text before it, so every check after
// the door would judge another path than the one used. Every tool, each text parameter
// and the item of each list parameter, given a file or folder of the home folder or the
// parent folder followed by a NUL: the call fails naming the parameter, and nothing in
// the home folder changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connect, scratch } from './child_tools_support.mjs';
import { SIP_CALL } from './explore_project.mjs';
import { WORKING_ARGUMENTS as BASE, admits, fillToolFolder } from './tool_arguments.mjs';

// Every file below `dir` with its bytes, to see that nothing changed.
function snapshot(dir, out = {}) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) snapshot(path, out);
    else out[path] = readFileSync(path).toString('base64');
  }
  return out;
}

test('a NUL byte in any text argument ends the call naming the parameter', async (t) => {
  // The home folder holds a start-up file and a user's report beside its capture; the
  // server works in a project below it.
  const home = scratch(t, 'trellisan-home-');
  writeFileSync(join(home, '.bashrc'), 'echo mine\n');
  mkdirSync(join(home, 'work'));
  copyFileSync(SIP_CALL, join(home, 'work', 'report.pcap'));
  writeFileSync(join(home, 'work', 'report.pdf'), '%PDF-1.4 mine\n');
  const proj = join(home, 'work', 'proj');
  mkdirSync(proj);
  fillToolFolder(proj);
  const before = snapshot(home);

  const { client } = await connect(t, { cwd: proj, env: { HOME: home } });
  const { tools } = await client.listTools();
  assert.deepEqual(Object.keys(BASE).sort(), tools.map((x) => x.name).sort());
  const values = [`${home}/.bashrc\u0000/x.annotated.ndjson`, `${home}\u0000/x`, '..\u0000/x',
    `${home}/work/report.pcap\u0000/x`];
  const rows = [];
  for (const tool of tools) {
    for (const [name, schema] of Object.entries(tool.inputSchema.properties)) {
      for (const value of values) {
        if (admits(schema, 'string')) rows.push({ tool: tool.name, name, args: { [name]: value }, named: name });
        if (admits(schema, 'array')) {
          rows.push({ tool: tool.name, name, args: { [name]: ['ok', value] }, named: `${name}[1]` });
        }
      }
    }
  }
  // A member name is an argument too.
  rows.push({ tool: 'clean', args: { 'output_dir\u0000x': home }, named: 'output_dir\\0x', name: 'a member name' });
  for (let i = 0; i < rows.length; i += 8) {
    await Promise.all(rows.slice(i, i + 8).map(async ({ tool, name, args, named }) => {
      const where = `${tool}.${name} ${JSON.stringify(Object.values(args))}`;
      await assert.rejects(client.callTool({ name: tool, arguments: { ...BASE[tool](proj), ...args } }), (e) => {
        assert.equal(e.code, -32602, `${where}: ${e.message}`);
        assert.ok(e.message.includes(`\`${named}\` holds a NUL byte, which no file name or argument can hold`),
          `${where}: ${e.message}`);
        return true;
      });
    }));
  }
  assert.deepEqual(snapshot(home), before);
});
