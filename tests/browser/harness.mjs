// Shared pieces of the browser tests: the built binary, a scratch folder, a static HTTP
// server over a folder, and headless Chromium through playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { chromium } from 'playwright-core';

export const BIN = process.env.TRELLISAN_BIN;
export const SOURCE_DIR = process.env.TRELLISAN_SOURCE_DIR;
if (!BIN || !SOURCE_DIR) throw new Error('TRELLISAN_BIN and TRELLISAN_SOURCE_DIR must be set (ctest sets them)');

export function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'trellisan-browser-'));
  t?.after?.(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs the binary with a fresh HOME; throws with its output when the status differs.
export function trellisan(args, { cwd, expectStatus = 0, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'trellisan-home-'));
  const r = spawnSync(BIN, args, {
    cwd, encoding: 'utf8',
    env: { ...process.env, HOME: home, TRELLISAN_NO_WELCOME: '1', ...env },
  });
  rmSync(home, { recursive: true, force: true });
  if (r.status !== expectStatus)
    throw new Error(`trellisan ${args.join(' ')} exited ${r.status}\nstdout:\n${r.stdout}\nstderr:\n${r.stderr}`);
  return r;
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.pdf': 'application/pdf', '.json': 'application/json',
  '.js': 'text/javascript', '.css': 'text/css', '.ndjson': 'application/x-ndjson' };

// A plain static server over `root` on 127.0.0.1 (GET and HEAD; 404 for anything missing).
// Starts `trellisan serve ROOT --port 0 --no-open` with a fresh HOME and resolves with its
// base URL once the serving line arrives on stdout; killed when the test ends.
export function startServe(t, root) {
  const home = mkdtempSync(join(tmpdir(), 'trellisan-home-'));
  const child = spawn(BIN, ['serve', root, '--port', '0', '--no-open'], {
    env: { ...process.env, HOME: home, TRELLISAN_NO_WELCOME: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/🌐 Serving .* at (http:\/\/\S+):(\d+)\n/);
      if (m) resolve(`http://127.0.0.1:${m[2]}`);
    });
    child.on('exit', (code) => reject(new Error(`serve exited ${code}: ${out}`)));
  });
}

export async function serveFolder(t, root) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(root, path);
    let body;
    try {
      if (!file.startsWith(root) || !statSync(file).isFile()) throw new Error('missing');
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Length': body.length });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t?.after?.(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  return `http://127.0.0.1:${server.address().port}`;
}

let browserPromise;
// One headless Chromium per test file; closed when the file's tests end.
export async function browser(t) {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
  }
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = undefined;
}

// A fresh page that records dialogs and page errors, so hostile-text tests can assert none.
export async function newPage(t, options = {}) {
  const b = await browser(t);
  const context = await b.newContext(options);
  const page = await context.newPage();
  page.dialogs = [];
  page.errors = [];
  page.on('dialog', (d) => { page.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  t?.after?.(() => context.close());
  return page;
}

export function read(path) {
  return readFileSync(path, 'utf8');
}
