// The Field Navigator page that `analyze` writes, opened from disk in headless Chromium:
// the lazy tree, search, expand/collapse keys, the copy menu's snippets and hostile values.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { scratch, newPage, closeBrowser, trellisan, SOURCE_DIR } from './harness.mjs';

let dir;
after(async () => {
  await closeBrowser();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const SUBJECT = `</script><script>alert(1)</script>"'\\`;
let callPage, hostilePage;

before(() => {
  dir = scratch();
  for (const name of ['sip_call_udp.pcap', 'sip_hostile_subject.pcap'])
    copyFileSync(join(SOURCE_DIR, 'tests/fixtures/captures', name), join(dir, name));
  trellisan(['analyze', 'sip_call_udp.pcap', '--no-open'], { cwd: dir });
  trellisan(['analyze', 'sip_hostile_subject.pcap', '--no-open', '-o', 'nav/hostile.html'], { cwd: dir });
  callPage = pathToFileURL(join(dir, 'sip_call_udp_fields.html')).href;
  hostilePage = pathToFileURL(join(dir, 'nav/hostile.html')).href;
});

// Records what the page copies: through a stubbed clipboard, or through the text-area
// fallback when `clipboard` is false.
async function openPage(t, url, { clipboard = true } = {}) {
  const page = await newPage(t);
  await page.addInitScript((withClipboard) => {
    window.__copied = [];
    if (withClipboard) {
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: { writeText: (s) => { window.__copied.push(s); return Promise.resolve(); } },
      });
    } else {
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
      document.execCommand = (cmd) => {
        if (cmd === 'copy') window.__copied.push(document.activeElement.value);
        return true;
      };
    }
  }, clipboard);
  await page.goto(url);
  return page;
}

// The header of the node with this exact field name.
const header = (page, name) =>
  page.locator('.fn-header', { has: page.locator('.node-name', { hasText: new RegExp(`^${name.replace(/\./g, '\\.')}$`) }) });
const nodeOf = (page, name) => header(page, name).locator('xpath=..');

async function search(page, query) {
  await page.fill('#search', query);
  // The search runs 200 ms after the last key.
  await page.waitForTimeout(450);
}

test('top-level fields are built at load, children on first expansion', async (t) => {
  const page = await openPage(t, callPage);
  const top = await page.evaluate(() => T.length);
  assert.ok(top >= 4);
  assert.equal(await page.locator('#tree > .fn-node').count(), top);
  assert.equal(await page.locator('#tree .fn-node').count(), top, 'no child node before an expansion');
  assert.match(await page.title(), /^Field Navigator — sip_call_udp\.pcap$/);

  await header(page, 'sip').click();
  const sipChildren = await page.evaluate(() => T.find((n) => D[n[0]] === 'sip')[2].length);
  assert.ok(sipChildren > 3);
  assert.equal(await nodeOf(page, 'sip').locator(':scope > .fn-children > .fn-node').count(), sipChildren);
  assert.ok(await header(page, 'sip.Method').isVisible());
  assert.ok(await nodeOf(page, 'sip').locator(':scope > .fn-header .fn-arrow.expanded').count() === 1);
  await header(page, 'sip').click();
  assert.equal(await header(page, 'sip.Method').isVisible(), false);

  // A field with examples shows their count; clicking its name copies it.
  assert.match(await header(page, 'sip.Method').locator('.fn-count').textContent(), /^\(\d+\)$/);
  assert.deepEqual(page.errors, []);
});

test('search for a value of a deeply nested field reveals the path down to it', async (t) => {
  const page = await openPage(t, callPage);
  // A query found only in one example of a field at depth three or more.
  const target = await page.evaluate(() => {
    const all = [];
    const walk = (n, depth, path) => {
      all.push({ n, depth, path: [...path, D[n[0]]] });
      for (const c of n[2]) walk(c, depth + 1, [...path, D[n[0]]]);
    };
    T.forEach((n) => walk(n, 1, []));
    const texts = (n) => [D[n[0]], ...n[1].map((e) => D[e[0]])].map((s) => s.toLowerCase());
    for (const { n, depth, path } of all) {
      if (depth < 3) continue;
      for (const e of n[1]) {
        const raw = D[e[0]].toLowerCase();
        for (let len = 6; len <= raw.length; len++) {
          for (let i = 0; i + len <= raw.length; i++) {
            const q = raw.slice(i, i + len).trim();
            if (q.length < 4 || q !== raw.slice(i, i + len)) continue;
            const hits = all.filter((o) => texts(o.n).some((s) => s.includes(q)));
            if (hits.length === 1) return { q, path, raw: D[e[0]] };
          }
        }
      }
    }
    return null;
  });
  assert.ok(target, 'the capture has a value unique to a nested field');
  await search(page, target.q.toUpperCase());

  for (const name of target.path) assert.ok(await header(page, name).isVisible(), `${name} is shown`);
  for (const name of target.path.slice(0, -1))
    assert.equal(await nodeOf(page, name).locator(':scope > .fn-children.collapsed').count(), 0, `${name} expanded`);
  const leaf = nodeOf(page, target.path.at(-1));
  assert.ok(await leaf.locator('.fn-value', { hasText: target.raw }).first().isVisible());
  assert.equal(await page.locator('#tree > .fn-node:not(.hidden)').count(), 1);

  // Escape in the box clears the search, leaves it, and shows every node again.
  await page.press('#search', 'Escape');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), '');
  assert.equal(await page.locator('#tree > .fn-node.hidden').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('keys expand and collapse everything, and are ignored while typing', async (t) => {
  const page = await openPage(t, callPage);
  const total = await page.evaluate(() => {
    const count = (n) => 1 + n[2].reduce((s, c) => s + count(c), 0);
    return T.reduce((s, n) => s + count(n), 0);
  });
  await page.keyboard.press('Control+e');
  assert.equal(await page.locator('.fn-children:not(.collapsed)').count(), 0);
  await page.keyboard.press('E');
  assert.equal(await page.locator('#tree .fn-node').count(), total);
  assert.equal(await page.locator('.fn-children.collapsed').count(), 0);
  assert.equal(await page.locator('.fn-examples.collapsed').count(), 0);

  // "c" typed into the search box is text, not a command.
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.type('c');
  await page.waitForTimeout(450);
  assert.equal(await page.locator('.fn-children.collapsed').count(), 0);
  await page.press('#search', 'Escape');

  await page.keyboard.press('c');
  assert.equal(await page.locator('.fn-children:not(.collapsed)').count(), 0);
  assert.equal(await page.locator('.fn-examples:not(.collapsed)').count(), 0);
  await page.click('#expand-all');
  assert.equal(await page.locator('.fn-children.collapsed').count(), 0);
  await page.click('#collapse-all');
  assert.equal(await page.locator('.fn-arrow.expanded').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('a hostile value is found as text and its copy menu gives ready snippets', async (t) => {
  const page = await openPage(t, hostilePage);
  await search(page, 'alert(1)');
  const subject = nodeOf(page, 'sip.Subject');
  assert.ok(await header(page, 'sip.Subject').isVisible());
  const value = subject.locator('.fn-value').first();
  assert.equal(await value.textContent(), `Subject: ${SUBJECT}`);
  assert.ok(await value.isVisible());
  // udp.srcport is hidden, or its parent is.
  assert.equal(await header(page, 'udp.srcport').isVisible().catch(() => false), false);
  assert.ok(await page.locator('#tree > .fn-node.hidden').count() > 0);

  // The preview names the protocol and the cleaned opcode.
  await value.hover();
  const preview = page.locator('.fn-preview.visible');
  assert.match(await preview.innerText(), /^opcode: SIP .*\nparam: /);
  assert.ok(await preview.isVisible());
  await page.hover('#search');
  assert.equal(await preview.count(), 0);

  const box = await value.boundingBox();
  await page.mouse.click(box.x + 5, box.y + box.height / 2);
  const menu = page.locator('#copy-menu');
  assert.ok(await menu.isVisible());
  const rect = await menu.boundingBox();
  const vp = page.viewportSize();
  assert.ok(rect.x >= 8 && rect.y >= 8 && rect.x + rect.width <= vp.width - 8 && rect.y + rect.height <= vp.height - 8);

  await page.click('.copy-item[data-action="opcode-snippet"]');
  assert.equal(await menu.isVisible(), false);
  await page.waitForFunction(() => window.__copied.length === 1);
  const [opcode] = await page.evaluate(() => window.__copied);
  assert.match(opcode, /^<opcode match="[^"<>]+" replace="SIP [^"<>]*">sip\.Subject<\/opcode>$/);
  const toast = await page.textContent('#toast');
  assert.equal(toast, `Copied: ${[...opcode].slice(0, 57).join('')}...`);
  assert.ok(await page.locator('#toast.visible').isVisible());

  await page.mouse.click(box.x + 5, box.y + box.height / 2);
  await page.click('.copy-item[data-action="field"]');
  await page.mouse.click(box.x + 5, box.y + box.height / 2);
  await page.click('.copy-item[data-action="param-snippet"]');
  await page.waitForFunction(() => window.__copied.length === 3);
  const copied = await page.evaluate(() => window.__copied);
  assert.equal(copied[1], 'sip.Subject');
  assert.match(copied[2], /^<param( match="[^"<>]+" replace="[^"<>]*")?>sip\.Subject<\/param>$/);

  // The toast goes after two seconds; Escape and a click elsewhere close the menu.
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('visible'), null, { timeout: 60000 });
  await page.mouse.click(box.x + 5, box.y + box.height / 2);
  await page.keyboard.press('Escape');
  assert.equal(await menu.isVisible(), false);
  await page.mouse.click(box.x + 5, box.y + box.height / 2);
  await page.mouse.click(2, 2);
  assert.equal(await menu.isVisible(), false);

  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, []);
});

test('without a clipboard the hidden text area copies, and a pass-through value gets default snippets', async (t) => {
  const page = await openPage(t, callPage, { clipboard: false });
  // An example without an opcode expression gets the catch-all match.
  const ex = await page.evaluate(() => {
    const find = (n) => {
      for (const e of n[1]) if (D[e[2]] === '' && D[e[6]] === '') return { field: D[e[1]], raw: D[e[0]] };
      for (const c of n[2]) { const r = find(c); if (r) return r; }
      return null;
    };
    for (const n of T) { const r = find(n); if (r) return r; }
    return null;
  });
  assert.ok(ex, 'the capture has a pass-through value');
  await search(page, ex.raw);
  const value = nodeOf(page, ex.field).locator(':scope > .fn-examples .fn-value', { hasText: ex.raw }).first();
  await value.click();
  await page.click('.copy-item[data-action="opcode-snippet"]');
  await value.click();
  await page.click('.copy-item[data-action="param-snippet"]');
  await page.waitForFunction(() => window.__copied.length === 2);
  const copied = await page.evaluate(() => window.__copied);
  const proto = ex.field.split('.')[0].toUpperCase();
  const xml = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  assert.equal(copied[0], `<opcode match="^(.+)$" replace="${proto} $1">${xml(ex.field)}</opcode>`);
  assert.equal(copied[1], `<param>${xml(ex.field)}</param>`);
  assert.equal(await page.locator('textarea').count(), 0, 'the text area is removed again');
  assert.deepEqual(page.errors, []);
});
