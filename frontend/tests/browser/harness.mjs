// Shared set-up of the browser tests: the built page served from a local
// static server, and Debian's Chromium driven over its debugging protocol.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = resolve(process.env.LB_FRONTEND_DIST || join(frontendDir, '../dist'));

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function newestSourceTime() {
  let newest = 0;
  const visit = (path) => {
    const info = statSync(path);
    if (info.isDirectory()) {
      for (const name of readdirSync(path)) visit(join(path, name));
    } else {
      newest = Math.max(newest, info.mtimeMs);
    }
  };
  for (const name of ['src', 'public', 'index.html', 'vite.config.js', 'package-lock.json']) {
    const path = join(frontendDir, name);
    if (existsSync(path)) visit(path);
  }
  return newest;
}

/** Builds the page into distDir unless the build there is newer than every source. */
export function ensureBuilt() {
  const page = join(distDir, 'index.html');
  if (existsSync(page) && statSync(page).mtimeMs >= newestSourceTime()) return;
  const built = spawnSync('npm', ['run', '--silent', 'build'], {
    cwd: frontendDir,
    env: { ...process.env, LB_FRONTEND_DIST: distDir },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (built.status !== 0) throw new Error(`page build failed (${built.status})`);
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/** Serves distDir on 127.0.0.1; resolves to { url, close }. */
export async function serveDist() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://local').pathname);
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/**
 * Starts Chromium with exactly our flags and a fresh profile, and connects to
 * it. Resolves to { browser, close }.
 */
export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'lb-chromium-'));
  const child = spawn(
    '/usr/bin/chromium',
    [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const endpoint = await new Promise((found, failed) => {
    let seen = '';
    const timer = setTimeout(() => failed(new Error(`Chromium did not start:\n${seen}`)), 30000);
    child.stderr.on('data', (chunk) => {
      seen += chunk;
      const match = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        found(match[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      failed(new Error(`Chromium exited (${code}):\n${seen}`));
    });
  });
  child.stderr.resume();
  const browser = await chromium.connectOverCDP(endpoint);
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once('exit', done));
        child.kill();
        await exited;
      }
      // Helper processes may still be writing the profile for a moment.
      try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {}
    },
  };
}

/**
 * A context that reaches only the local server: every other request (the web
 * fonts) fails at once, as it does offline.
 */
export async function offlineContext(browser, origin, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  await context.route(
    (url) => url.origin !== origin,
    (route) => route.abort('internetdisconnected'),
  );
  return context;
}
