// The same sweep for the tools that probe a capture with many tshark runs per call, in a file
// of its own so that each file stays within its time limit on a crowded machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROBING_TOOLS, sweep } from './log_option_words.mjs';

test('no string parameter of a probing tool reaches a Wireshark tool as its log file', async (t) => {
  const swept = await sweep(t, (name) => PROBING_TOOLS.includes(name));
  assert.ok(swept > 10, `only ${swept} calls`);
});
