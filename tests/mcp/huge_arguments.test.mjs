// A caller text of megabytes never comes back whole: every tool, handed 10 MB in each of
// its parameters in turn, answers in well under 64 KB, quoting such a text to its first
// 200 characters and its length; so do the protocol's own errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, scratch } from './child_tools_support.mjs';
import { startRaw } from './harness.mjs';
import { WORKING_ARGUMENTS as BASE, admits, fillToolFolder } from './tool_arguments.mjs';

const LIMIT = 64 * 1024;
// 10 MiB of a path inside `dir`: two-byte letters, so that a cut counts characters, and
// slashes, so that the folders a tool derives from the path are long too.
const huge = (dir) => `${dir}/${'ж/'.repeat(Math.ceil((10 << 20) / 3))}ж.pcap`;
const quoted = (text) => `${text.slice(0, 200)}… (${text.length} characters)`;
const LONG_RUN = /(?:ж\/?){201}/;

// A fresh folder per call.
const project = (t) => fillToolFolder(scratch(t));

// One row per text parameter: the huge text itself, and as the one item of a list where
// the parameter takes lists. (Parameters of other types refuse it in the decoder, whose
// messages the protocol test below covers.)
function rows(tools) {
  const out = [];
  for (const tool of tools) {
    for (const [name, schema] of Object.entries(tool.inputSchema.properties)) {
      if (admits(schema, 'string')) out.push({ tool: tool.name, name, list: false });
      if (admits(schema, 'array')) out.push({ tool: tool.name, name, list: true });
    }
  }
  return out;
}

test('every tool, a 10 MB text in each text parameter', async (t) => {
  const { client } = await connect(t, { cwd: scratch(t) });
  const { tools } = await client.listTools();
  assert.deepEqual(Object.keys(BASE).sort(), tools.map((x) => x.name).sort());
  const all = rows(tools);
  // A few calls at a time: the server answers them on separate workers.
  for (let i = 0; i < all.length; i += 4) {
    await Promise.all(all.slice(i, i + 4).map(async ({ tool, name, list }) => {
      const where = `${tool}.${name}${list ? '[0]' : ''}`;
      const dir = project(t);
      const args = { ...BASE[tool](dir), [name]: list ? [huge(dir)] : huge(dir) };
      let answer;
      try {
        answer = JSON.stringify(await client.callTool({ name: tool, arguments: args }));
      } catch (e) {
        assert.equal(e.code, -32602, `${where}: ${e.message.slice(0, 300)}`);
        answer = e.message;
      }
      assert.ok(Buffer.byteLength(answer) < LIMIT, `${where}: ${Buffer.byteLength(answer)} bytes`);
      assert.doesNotMatch(answer, LONG_RUN, `${where}: quoted past 200 characters`);
    }));
  }
});

test('the texts the two reported calls quote', async (t) => {
  const { client } = await connect(t);
  await client.listTools();
  const path = huge(scratch(t));
  const clean = (await client.callTool({ name: 'clean', arguments: { output_dir: path } })).structuredContent;
  assert.equal(clean.success, false);
  assert.equal(clean.output_dir, quoted(path));
  assert.ok(clean.error.includes(quoted(path)), clean.error);

  const validate = (await client.callTool({ name: 'validate_fxt', arguments: { fxt_file: path } })).structuredContent;
  assert.equal(validate.valid, false);
  assert.equal(validate.fxt_file, quoted(path));
  assert.equal(validate.summary, `Failed to read FXT file '${quoted(path)}'`);
});

test('protocol errors quote a huge method, type or variant short', async (t) => {
  const raw = startRaw(t);
  await raw.handshake();
  const text = huge('');
  const cases = [
    [text, undefined, -32601, quoted(text)],
    ['tools/call', { name: 'clean', arguments: text }, -32602,
      `failed to deserialize parameters: invalid type: string "${quoted(text)}", expected a map`],
    ['tools/call', { name: 'clean', arguments: { output_dir: 'x', force: text } }, -32602,
      `failed to deserialize parameters: invalid type: string "${quoted(text)}", expected a boolean`],
    ['tools/call', { name: 'validate_fxt', arguments: { fxt_file: 'x', detail: text } }, -32602,
      `failed to deserialize parameters: unknown variant \`${quoted(text)}\`, expected \`summary\` or \`full\``],
    ['tools/call', { name: text }, -32602, 'tool not found'],
  ];
  let id = 0;
  for (const [method, params, code, message] of cases) {
    raw.send({ jsonrpc: '2.0', id: ++id, method, ...(params === undefined ? {} : { params }) });
    assert.deepEqual((await raw.next()).error, { code, message }, message.slice(0, 80));
  }
  assert.equal((await raw.end()).code, 0);
});
