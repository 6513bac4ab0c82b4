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
  // A build into the same folder that is already running makes this one
  // fail at once; wait for it a few times.
  for (let attempt = 1; ; attempt++) {
    const built = spawnSync('npm', ['run', '--silent', 'build'], {
      cwd: frontendDir,
      env: { ...process.env, LB_FRONTEND_DIST: distDir },
      stdio: ['ignore', 'ignore', 'pipe'],
      encoding: 'utf8',
    });
    if (built.status === 0) return;
    if (attempt === 5 || !/another Vite build process/.test(built.stderr)) {
      throw new Error(`page build failed (${built.status}):\n${built.stderr}`);
    }
    spawnSync('sleep', ['5']);
  }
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
      // Chromium's child processes may still be writing the profile for a moment.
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

export const SETTINGS_KEY = 'lumetta-brevox-settings';

export const DEFAULT_ENTRY =
  '{"text":"Lumetta Brevox","width":1200,"height":630,"bgColor":"#ffffff",' +
  '"textColor":"#000000","fontSize":100,"fontFamily":"Roboto"}';

// Runs in the page before its script: records every text drawing (one per
// drawCard) and every write of the settings entry.
function recordCardActivity(key) {
  const seen = { draws: [], writes: [] };
  Object.defineProperty(window, '__cardActivity', { value: seen });
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    seen.draws.push({ text: String(text), font: this.font, width: this.canvas.width, height: this.canvas.height });
    return fillText.call(this, text, ...rest);
  };
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (name, value) {
    if (name === key) seen.writes.push(String(value));
    return setItem.call(this, name, value);
  };
}

/**
 * One browser and one server for a test file. `open()` gives a fresh context
 * and the composer page in it, with `stored` (text) as the settings entry
 * before the page starts, or none, and `init` run before the page's script.
 */
export function pageFixture() {
  const fixture = {};
  fixture.start = async () => {
    ensureBuilt();
    fixture.server = await serveDist();
    fixture.chrome = await launchChromium();
  };
  fixture.stop = async () => {
    await fixture.chrome?.close();
    await fixture.server?.close();
  };
  fixture.open = async ({ stored, colorScheme = 'light', viewport, init } = {}) => {
    const origin = fixture.server.url;
    const context = await offlineContext(fixture.chrome.browser, origin, {
      colorScheme,
      ...(viewport ? { viewport } : {}),
    });
    const page = await context.newPage();
    const messages = [];
    page.on('console', (message) => {
      if (!isBrowserNote(message.text())) messages.push(message);
    });
    page.on('pageerror', (error) => messages.push({ type: () => 'pageerror', text: () => String(error) }));
    if (stored !== undefined) {
      await page.goto(`${origin}/favicon.svg`);
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SETTINGS_KEY, stored]);
    }
    await page.addInitScript(recordCardActivity, SETTINGS_KEY);
    if (init) await page.addInitScript(init);
    await page.goto(`${origin}/`);
    await settled(page);
    return { page, context, messages, close: () => context.close() };
  };
  return fixture;
}

// What the browser itself logs: the blocked web-font request, a colour or
// number input refusing a value it cannot show, and a hint about the tests' own
// pixel readbacks. None of them comes from the page.
const BROWSER_NOTES = [
  /^Failed to load resource/,
  /^The specified value .* does not conform to the required format/,
  /^The specified value .* cannot be parsed, or is out of range/,
  /^Canvas2D: Multiple readback operations using getImageData/,
];
const isBrowserNote = (text) => BROWSER_NOTES.some((note) => note.test(text));

/** Waits until the page's pending updates have run (a frame and a task). */
export function settled(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
}

/** What the page drew and wrote since the last call. */
export function takeActivity(page) {
  return page.evaluate(() => {
    const seen = window.__cardActivity;
    return { draws: seen.draws.splice(0), writes: seen.writes.splice(0) };
  });
}

export function storedEntry(page) {
  return page.evaluate((key) => localStorage.getItem(key), SETTINGS_KEY);
}
