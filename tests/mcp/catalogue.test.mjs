// The tool catalogue as a client sees it, against the checked-in copy: a reworded
// description, a changed default or a new annotation shows here first.
// After an intended change, refresh the copy with
//   TRELLISAN_UPDATE_GOLDEN=1 ctest -R mcp.catalogue
// and review its diff before committing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SOURCE_DIR, startRaw } from './harness.mjs';

const GOLDEN = join(SOURCE_DIR, 'tests/fixtures/mcp/tools_list.json');

// Paths where the two values part, key order included; at most `limit` of them.
function differences(golden, actual, path, out, limit = 12) {
  if (out.length >= limit) return out;
  const isObject = (v) => v !== null && typeof v === 'object';
  if (!isObject(golden) || !isObject(actual) || Array.isArray(golden) !== Array.isArray(actual)) {
    if (JSON.stringify(golden) !== JSON.stringify(actual))
      out.push(`${path}\n    golden: ${JSON.stringify(golden)}\n    server: ${JSON.stringify(actual)}`);
    return out;
  }
  const gk = Object.keys(golden);
  const ak = Object.keys(actual);
  for (const k of gk) if (!(k in actual)) out.push(`${path}.${k}: missing from the server's answer`);
  for (const k of ak) if (!(k in golden)) out.push(`${path}.${k}: not in the golden copy`);
  const common = (keys, other) => keys.filter((k) => k in other).join(',');
  if (common(gk, actual) !== common(ak, golden))
    out.push(`${path}: keys in the order ${ak.join(', ')}; golden ${gk.join(', ')}`);
  for (const k of gk) {
    if (!(k in actual)) continue;
    // Tools are named by their name rather than their place in the list.
    const label = golden[k]?.name && Array.isArray(golden) ? golden[k].name : k;
    differences(golden[k], actual[k], `${path}.${label}`, out, limit);
  }
  return out;
}

test('tools/list answers the checked-in catalogue, word for word', async (t) => {
  const raw = startRaw(t);
  await raw.handshake();
  raw.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
  const { result } = await raw.next();
  assert.equal((await raw.end()).code, 0);
  const text = `${JSON.stringify(result.tools, null, 2)}\n`;
  if (process.env.TRELLISAN_UPDATE_GOLDEN === '1') writeFileSync(GOLDEN, text);
  const golden = readFileSync(GOLDEN, 'utf8');
  if (text === golden) return;
  const found = differences(JSON.parse(golden), result.tools, 'tools', []);
  if (!found.length) found.push('the same values, laid out differently');
  assert.fail(`tools/list differs from ${GOLDEN}:\n  ${found.join('\n  ')}\n` +
    'If the change is intended, refresh the copy: TRELLISAN_UPDATE_GOLDEN=1 ctest -R mcp.catalogue');
});
