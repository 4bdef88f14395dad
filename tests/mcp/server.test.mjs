// The MCP server through real clients: the handshake, the catalogue as tools/list shows
// it, the protocol errors, the clean tool and the line framing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, existsSync, readdirSync, realpathSync } from 'node:fs';
import { basename, join } from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import { connect, scratch, startRaw } from './harness.mjs';

const TOOL_ORDER = ['analyze_capture', 'apply_remarks', 'clean', 'convert', 'explore', 'extract_endpoints',
  'extract_fields', 'extract_sessions', 'materialize_config', 'query_fields', 'validate_fxt'];

function assertSortedKeys(value, path = '$') {
  if (Array.isArray(value)) return value.forEach((v, i) => assertSortedKeys(v, `${path}[${i}]`));
  if (value === null || typeof value !== 'object') return;
  const keys = Object.keys(value);
  const sorted = [...keys].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(keys, sorted, `keys of ${path} in byte order`);
  for (const k of keys) assertSortedKeys(value[k], `${path}.${k}`);
}

test('handshake: negotiated version, capabilities, identity and instructions', async (t) => {
  for (const [asked, answered] of [['2024-11-05', '2024-11-05'], ['2025-03-26', '2025-03-26'],
    ['1999-01-01', '2025-06-18'], ['', '2025-06-18'], ['2099-01-01', '2025-06-18']]) {
    const raw = startRaw(t);
    const answer = await raw.handshake(asked);
    assert.equal(answer.id, 0);
    assert.equal(answer.result.protocolVersion, answered, `asked ${asked}`);
    assert.deepEqual(answer.result.capabilities, { tools: {} });
    const { code, stderr } = await raw.end();
    assert.equal(code, 0);
    assert.equal(stderr, '');
  }
  const raw = startRaw(t);
  const { result } = await raw.handshake();
  assert.deepEqual(Object.keys(result), ['protocolVersion', 'capabilities', 'serverInfo', 'instructions']);
  assert.equal(result.serverInfo.name, 'trellisan');
  assert.equal(result.serverInfo.title, 'Trellisan MCP Server');
  assert.equal(result.serverInfo.version, '9.1.4');
  assert.ok(result.instructions.startsWith('Trellisan: Analyze Wireshark PCAP files via sequence diagrams.\n\n'));
  for (const heading of ['## Quick Start', '## FXT Authoring (when no .fxt.xml exists in the pcap directory)',
    '## Behavioral defaults agents must respect', '## Multi-File Captures — set `merge_inputs: true` when ANY apply',
    '## When things look wrong'])
    assert.ok(result.instructions.includes(`\n${heading}\n`), heading);
  assert.ok(result.instructions.split('\n').every((l) => [...l].length <= 79));
  // Dotted participant names in the order the hosts reader takes them: the heading first.
  const flat = result.instructions.replace(/\s+/g, ' ');
  assert.ok(!flat.includes('child.parent'));
  assert.ok(flat.includes('parent.child, the heading first: `5GC.AMF`'));
  assert.ok(flat.includes('under one heading "5GC"'));
  // A second initialize in the session is answered, always with the latest version.
  raw.send({ jsonrpc: '2.0', id: 9, method: 'initialize',
    params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'x', version: '1' } } });
  assert.equal((await raw.next()).result.protocolVersion, '2025-06-18');
  assert.equal((await raw.end()).code, 0);
});

test('instructions name the installed guides, or the fallbacks', async (t) => {
  const docs = scratch(t);
  for (const f of ['ANNOTATION_GUIDE.md', 'FXT_SYNTAX_REFERENCE.md']) writeFileSync(join(docs, f), '# guide\n');
  mkdirSync(join(docs, 'MCP_USAGE_GUIDE.md'));  // not a regular file: its fallback is used
  const raw = startRaw(t, { env: { TRELLISAN_DOCUMENTS_DIR: docs } });
  const text = (await raw.handshake()).result.instructions;
  await raw.end();
  const count = (s) => text.split(s).length - 1;
  assert.equal(count(join(docs, 'ANNOTATION_GUIDE.md')), 3);
  assert.equal(count(join(docs, 'FXT_SYNTAX_REFERENCE.md')), 1);
  assert.equal(count('documents/MCP_USAGE_GUIDE.md'), 1);
  assert.equal(count(join(docs, 'MCP_USAGE_GUIDE.md')), 0);

  const empty = scratch(t);
  const raw2 = startRaw(t, { env: { TRELLISAN_DOCUMENTS_DIR: empty } });
  const text2 = (await raw2.handshake()).result.instructions;
  await raw2.end();
  assert.equal(text2.split('documents/ANNOTATION_GUIDE.md').length - 1, 3);
  assert.ok(text2.includes('\ndocuments/FXT_SYNTAX_REFERENCE.md\n'));
});

test('tools/list: eleven entries in name order with valid 2020-12 schemas', async (t) => {
  const raw = startRaw(t);
  await raw.handshake();
  raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: { cursor: 'next-page' } });
  const line = await raw.nextLine();
  await raw.end();
  const { result } = JSON.parse(line);
  assert.deepEqual(Object.keys(result), ['tools']);
  assert.deepEqual(result.tools.map((x) => x.name), TOOL_ORDER);
  const ajv = new Ajv2020({ strict: false, logger: false });
  for (const tool of result.tools) {
    assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema', 'outputSchema', 'annotations']);
    for (const schema of [tool.inputSchema, tool.outputSchema]) {
      assert.ok(ajv.validateSchema(schema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
      assert.equal(schema.$schema, 'https://json-schema.org/draft/2020-12/schema');
      assert.equal(schema.type, 'object');
      assertSortedKeys(schema, `${tool.name}`);
      // Every reference resolves inside the schema's own $defs.
      for (const ref of JSON.stringify(schema).matchAll(/"\$ref":"#\/\$defs\/(\w+)"/g))
        assert.ok(schema.$defs?.[ref[1]], `${tool.name}: ${ref[1]} defined`);
      ajv.compile(schema);
    }
  }
  const byName = Object.fromEntries(result.tools.map((x) => [x.name, x]));
  const validate = byName.validate_fxt;
  assert.equal(Buffer.byteLength(validate.description), 551);
  assert.equal(Buffer.byteLength(validate.inputSchema.properties.tshark_args.description), 694);
  assert.equal(JSON.stringify(validate.annotations), '{"readOnlyHint":true,"idempotentHint":true,"openWorldHint":false}');
  assert.equal(JSON.stringify(byName.materialize_config.annotations), '{"idempotentHint":true,"openWorldHint":false}');
  assert.equal(JSON.stringify(byName.clean.annotations),
    '{"destructiveHint":true,"idempotentHint":true,"openWorldHint":false}');
  assert.deepEqual(validate.inputSchema.required, ['fxt_file']);
  assert.equal(validate.inputSchema.properties.detail.default, undefined);
  assert.deepEqual(validate.inputSchema.properties.tshark_args,
    { anyOf: [{ $ref: '#/$defs/TsharkArgs' }, { type: 'null' }], default: null,
      description: validate.inputSchema.properties.tshark_args.description });
  assert.deepEqual(validate.outputSchema.required, ['valid', 'fxt_file', 'issues', 'summary']);
  assert.deepEqual(Object.keys(validate.outputSchema.$defs), ['ConflictingTemplate', 'FxtValidationIssue',
    'MessageTemplateInfo', 'MissingFieldInfo', 'SessionTypeInfo', 'TemplateConflict']);
  assert.deepEqual(byName.explore.inputSchema.required, ['input', 'fxt_file', 'output_dir']);
  assert.deepEqual(byName.explore.outputSchema.required, ['success', 'viewer_opened', 'output_dir', 'fxt_file']);
  assert.equal(byName.clean.inputSchema.$defs, undefined);
  const mc = byName.materialize_config;
  assert.deepEqual(mc.inputSchema.properties.pdcp_nr_keys.default, []);
  assert.equal(mc.inputSchema.properties.write_gitignore.default, true);
  assert.deepEqual(mc.outputSchema.required, ['success', 'null_decipher', 'gitignore_action']);
  assert.deepEqual(mc.outputSchema.properties.auto_applied_dlt.maximum, 65535);
  assert.equal(mc.outputSchema.properties.auto_applied_dlt.format, undefined);
  assert.deepEqual(byName.analyze_capture.outputSchema.properties.auto_applied_dlt.type, 'integer');
});

test('protocol answers and JSON-RPC errors', async (t) => {
  const raw = startRaw(t);
  await raw.handshake();
  const cases = [
    ['ping', undefined, { result: {} }],
    ['prompts/list', {}, { result: { prompts: [] } }],
    ['resources/list', {}, { result: { resources: [] } }],
    ['resources/templates/list', {}, { result: { resourceTemplates: [] } }],
    ['completion/complete', {}, { result: { completion: { values: [] } } }],
    ['prompts/get', { name: 'x' }, { error: { code: -32601, message: 'prompts/get' } }],
    ['logging/setLevel', { level: 'debug' }, { error: { code: -32601, message: 'logging/setLevel' } }],
    ['tasks/list', {}, { error: { code: -32601, message: 'tasks/list' } }],
    ['no/such Method', {}, { error: { code: -32601, message: 'no/such Method' } }],
    ['tools/call', { name: 'Explore', arguments: {} }, { error: { code: -32602, message: 'tool not found' } }],
    ['tools/call', { name: 'explore', arguments: {} },
      { error: { code: -32602, message: 'failed to deserialize parameters: missing field `input`' } }],
    ['tools/call', { name: 'explore' },
      { error: { code: -32602, message: 'failed to deserialize parameters: missing field `input`' } }],
    ['tools/call', { name: 'materialize_config', arguments: { pcap_file: 'x', pdcp_lte_keys: [[]] } },
      { error: { code: -32602, message: 'failed to deserialize parameters: invalid length 0, expected struct PdcpUeKey with 5 elements' } }],
    ['tools/call', { name: 'explore', arguments: { input: ['a'] }, task: {} },
      { error: { code: -32603, message: 'Task processing not implemented' } }],
    // A null task asks for nothing: the call goes on to its tool.
    ['tools/call', { name: 'explore', arguments: {}, task: null },
      { error: { code: -32602, message: 'failed to deserialize parameters: missing field `input`' } }],
    ['tools/call', { name: 'clean', arguments: 'out' },
      { error: { code: -32602, message: 'failed to deserialize parameters: invalid type: string "out", expected a map' } }],
  ];
  let id = 100;
  for (const [method, params, expected] of cases) {
    raw.send({ jsonrpc: '2.0', id: ++id, method, ...(params === undefined ? {} : { params }) });
    const answer = await raw.next();
    assert.deepEqual(answer, { jsonrpc: '2.0', id, ...expected }, `${method} ${JSON.stringify(params)}`);
  }
  // A string id comes back as it was sent.
  raw.send({ jsonrpc: '2.0', id: 'abc', method: 'ping' });
  assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 'abc', result: {} });
  const { code, stderr, rest } = await raw.end();
  assert.equal(code, 0);
  assert.equal(stderr, '');
  assert.deepEqual(rest, []);
});

test('a failing tool call is a normal result whose text item is its structured content', async (t) => {
  const client = await connect(t);
  await client.listTools();
  const dir = scratch(t);
  const r = await client.callTool({ name: 'materialize_config', arguments: { pcap_file: join(dir, 'missing.pcap') } });
  assert.equal(r.isError, false);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  assert.equal(r.structuredContent.success, false);
});

test('clean: a dry run reports without deleting; root and home are refused', async (t) => {
  const base = realpathSync(scratch(t));
  const client = await connect(t, { cwd: base });
  await client.listTools();  // the SDK checks structuredContent against outputSchema from here on
  const out = join(base, 'out');
  mkdirSync(join(out, 'cap'), { recursive: true });
  writeFileSync(join(out, 'cap', 'cap.ndjson'), '{}\n');
  writeFileSync(join(out, 'cap', 'cap.pdf'), '%PDF-1.4\n');
  writeFileSync(join(out, 'notes.txt'), 'mine\n');

  const dry = await client.callTool({ name: 'clean', arguments: { output_dir: out, dry_run: true } });
  assert.equal(dry.isError, false);
  assert.deepEqual(JSON.parse(dry.content[0].text), dry.structuredContent);
  assert.equal(dry.content[0].text,
    JSON.stringify(dry.structuredContent, Object.keys(dry.structuredContent).sort()));
  assert.deepEqual(dry.structuredContent, {
    dirs_removed: 1, dry_run: true, files_kept_sample: ['notes.txt'], files_kept_total: 1, files_removed: 2,
    output_dir: out, success: true,
    summary: `Dry run: would remove 2 file(s) and prune 1 directory(ies) under ${out}.`,
  });
  assert.ok(existsSync(join(out, 'cap', 'cap.pdf')) && existsSync(join(out, 'cap', 'cap.ndjson')));
  // Folders named from the server's working folder are named whole: never a full stop, the
  // folder above or a trailing "/".
  const climbing = `../${basename(base)}/out/cap/..`;
  for (const [given, named] of [['.', base], ['out/.', out], ['./out/', out], [climbing, out]]) {
    const r = await client.callTool({ name: 'clean', arguments: { output_dir: given, dry_run: true } });
    assert.equal(r.structuredContent.output_dir, given);
    assert.equal(r.structuredContent.summary,
      `Dry run: would remove 2 file(s) and prune 1 directory(ies) under ${named}.`, given);
  }
  for (const [given, named] of [['nope', join(base, 'nope')], ['out/nope/', join(out, 'nope')],
    ['out/cap/../nope', join(out, 'nope')]]) {
    const gone = await client.callTool({ name: 'clean', arguments: { output_dir: given } });
    assert.equal(gone.structuredContent.success, false);
    assert.equal(gone.structuredContent.error, `Directory does not exist: ${named}`);
    assert.equal(gone.structuredContent.summary, `Clean failed: ${gone.structuredContent.error}`);
    assert.equal(gone.structuredContent.files_kept_sample.length, 0);
  }
  const unnamed = await client.callTool({ name: 'clean', arguments: { output_dir: '' } });
  assert.equal(unnamed.structuredContent.error, 'No directory to clean: the folder name is empty.');

  const real = await client.callTool({ name: 'clean', arguments: { output_dir: out } });
  assert.equal(real.structuredContent.summary, `Cleaned ${out}: removed 2 file(s), pruned 1 directory(ies).`);
  assert.deepEqual(readdirSync(out), ['notes.txt']);
  const refused = await client.callTool({ name: 'clean', arguments: { output_dir: 'out/.' } });
  assert.ok(refused.structuredContent.error.startsWith(`Refusing to clean ${out} — `), refused.structuredContent.error);
});

test('clean never touches the home directory, a folder holding it or the root, even with force', async (t) => {
  const users = join(scratch(t, 'trellisan-home-'), 'users');
  const home = join(users, 'me');
  mkdirSync(join(home, 'cap'), { recursive: true });
  mkdirSync(join(users, 'other', 'cap'), { recursive: true });
  writeFileSync(join(users, 'other', 'cap', 'cap.pdf'), '%PDF\n');
  writeFileSync(join(home, 'cap', 'cap.pdf'), '%PDF\n');
  writeFileSync(join(home, 'cap', 'cap.ndjson'), '{}\n');
  const client = await connect(t, { env: { HOME: home } });
  await client.listTools();
  for (const [dir, named] of [[home, home], [`${home}/`, home], [users, users], [`${home}/..`, users], ['/', '/']]) {
    const r = await client.callTool({ name: 'clean', arguments: { output_dir: dir, force: true } });
    const text = named === users
      ? `Refusing to clean ${users}: it holds the home directory ${home}, and no folder that holds it is ever cleaned.`
      : `Refusing to clean ${named}: the file-system root and the home directory are never cleaned.`;
    assert.equal(r.structuredContent.success, false);
    assert.equal(r.structuredContent.error, text);
    assert.equal(r.structuredContent.summary, `Clean failed: ${text}`);
  }
  assert.ok(existsSync(join(home, 'cap', 'cap.pdf')));
  assert.ok(existsSync(join(users, 'other', 'cap', 'cap.pdf')));
});

test('framing: sessions that end before or during the handshake', async (t) => {
  const silent = startRaw(t);
  let r = await silent.end();
  assert.deepEqual([r.code, r.stderr, r.rest], [0, '', []]);

  const wrongFirst = startRaw(t);
  wrongFirst.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  wrongFirst.send({ jsonrpc: '2.0', id: 1, method: 'ping' });
  r = await wrongFirst.end();
  assert.deepEqual([r.code, r.stderr, r.rest], [0, '', []]);

  const notJson = startRaw(t);
  notJson.sendText('hello\n');
  r = await notJson.end();
  assert.deepEqual([r.code, r.rest], [0, []]);
});

test('framing: CR LF lines, notifications, unreadable and hostile lines', async (t) => {
  const raw = startRaw(t);
  raw.sendText(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'r', version: '1' } } }) + '\r\n');
  assert.equal((await raw.next()).id, 0);
  raw.sendText('{"jsonrpc":"2.0","method":"notifications/initialized"}\r\n');
  raw.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 5 } });
  raw.send({ jsonrpc: '2.0', method: 'made/up' });
  raw.send({ jsonrpc: '2.0', id: 1, method: 'ping' });
  assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 1, result: {} });
  // Deep nesting ends the session quietly instead of exhausting the stack.
  raw.sendText('{"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":' + '['.repeat(100000) + ']'.repeat(100000) + '}}\n');
  // More than a pipe holds: this write is still going when the server ends the session,
  // and the closed pipe is the end the client expects.
  raw.send({ jsonrpc: '2.0', id: 3, method: 'ping', params: { pad: 'x'.repeat(4 << 20) } });
  const r = await raw.end();
  assert.equal(r.code, 0);
  assert.equal(r.stderr, '');
  assert.deepEqual(r.rest, []);
});

test('log output only with SPDLOG_LEVEL, never with argument values', async (t) => {
  const bogus = startRaw(t, { env: { SPDLOG_LEVEL: 'loud' } });
  await bogus.handshake();
  let r = await bogus.end();
  assert.equal(r.code, 0);
  assert.match(r.stderr, /^ignoring `loud`: [^\n]+\n$/);

  const verbose = startRaw(t, { env: { SPDLOG_LEVEL: 'trace' } });
  await verbose.handshake();
  verbose.send({ jsonrpc: '2.0', id: 1, method: 'tools/call',
    params: { name: 'materialize_config', arguments: { pcap_file: 'x', pdcp_nr_keys: [{ ueid: 1, up_cipher_key: 'deadbeefcafe0123' }] } } });
  await verbose.next();
  r = await verbose.end();
  assert.match(r.stderr, /materialize_config/);
  assert.doesNotMatch(r.stderr, /deadbeefcafe0123/);
});

// A dry-run clean over many kept files takes long enough (hundreds of ms) to overlap with
// what follows it on the same connection.
function bigTree(t) {
  const dir = scratch(t);
  mkdirSync(join(dir, 'cap'));
  writeFileSync(join(dir, 'cap', 'cap.pdf'), '%PDF\n');
  writeFileSync(join(dir, 'cap', 'cap.ndjson'), '{}\n');
  for (let i = 0; i < 20000; ++i) writeFileSync(join(dir, `n${i}.txt`), '');
  return dir;
}

test('a slow call does not hold up a ping, and EOF abandons what is still running', async (t) => {
  const dir = bigTree(t);
  const raw = startRaw(t);
  await raw.handshake();
  raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'clean', arguments: { output_dir: dir, dry_run: true } } });
  raw.send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  assert.deepEqual(await raw.next(), { jsonrpc: '2.0', id: 2, result: {} });
  const slow = await raw.next();
  assert.equal(slow.id, 1);
  assert.equal(slow.result.structuredContent.files_kept_total, 20000);
  assert.equal(slow.result.structuredContent.files_kept_sample.length, 16);
  assert.equal((await raw.end()).code, 0);

  const early = startRaw(t);
  await early.handshake();
  early.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'clean', arguments: { output_dir: dir, dry_run: true } } });
  const r = await early.end();
  assert.deepEqual([r.code, r.stderr, r.rest], [0, '', []]);
});
