// Every string parameter of the tools that run one command each, set to a word that Wireshark's
// tools would take as their log file (see log_option_words.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROBING_TOOLS, sweep } from './log_option_words.mjs';

test('no string parameter of a command tool reaches a Wireshark tool as its log file', async (t) => {
  const swept = await sweep(t, (name) => !PROBING_TOOLS.includes(name));
  assert.ok(swept > 20, `only ${swept} calls`);
});
