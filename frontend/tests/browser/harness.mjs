// Shared set-up of the browser tests: the built page served from a local
// static server, and Debian's Chromium driven over its debugging protocol.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
  // Without it Chromium makes an extensions folder beside its own binary.
  '--disable-extensions',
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

const isFresh = () => {
  const page = join(distDir, 'index.html');
  return existsSync(page) && statSync(page).mtimeMs >= newestSourceTime();
};

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// The lock names its holder; an empty one is being written.
const holder = (lock) => {
  try {
    return Number(readFileSync(lock, 'utf8')) || null;
  } catch {
    return null;
  }
};

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function whileAlive(pid) {
  while (alive(pid)) await sleep(100);
}

/**
 * Builds the page into distDir unless the build there is newer than every
 * source. The test files run side by side, and Vite refuses a second build
 * into one folder: the file that builds holds a lock, the others wait until
 * it lets go and then find the page built. A build started elsewhere (the
 * program's own) is waited for by its process.
 */
export async function ensureBuilt() {
  const key = createHash('sha256').update(distDir).digest('hex').slice(0, 16);
  const lock = join(tmpdir(), `lb-page-build-${key}.lock`);
  for (;;) {
    // Freshness is judged only under the lock: a build under way may have
    // written the page but not yet its script.
    try {
      writeFileSync(lock, String(process.pid), { flag: 'wx' });
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
      const pid = holder(lock);
      // A lock whose holder died is not worth waiting for.
      if (pid && !alive(pid)) rmSync(lock, { force: true });
      else await sleep(100);
      continue;
    }
    let other;
    try {
      if (isFresh()) return;
      const built = spawnSync('npm', ['run', '--silent', 'build'], {
        cwd: frontendDir,
        env: { ...process.env, LB_FRONTEND_DIST: distDir },
        stdio: ['ignore', 'ignore', 'pipe'],
        encoding: 'utf8',
      });
      if (built.status === 0) return;
      other = Number(/another Vite build process[^]*?\(PID (\d+)\)/.exec(built.stderr)?.[1]);
      if (!other) throw new Error(`page build failed (${built.status}):\n${built.stderr}`);
    } finally {
      rmSync(lock, { force: true });
    }
    await whileAlive(other);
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
    // A guard against a hang: Chromium starts within a second or two when idle.
    const timer = setTimeout(() => failed(new Error(`Chromium did not start:\n${seen}`)), 120000);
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
  // Every wait on the page guards against a hang only: Playwright's own 30 s
  // is too close to what a busy machine needs for the largest cards.
  context.setDefaultTimeout(120000);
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
// drawCard) and every write of the settings entry, and counts the picture
// files read and how the images made of them ended.
function recordCardActivity(key) {
  const seen = { draws: [], writes: [] };
  Object.defineProperty(window, '__cardActivity', { value: seen });
  const pictures = { reads: 0, loaded: 0, failed: 0 };
  Object.defineProperty(window, '__pictureActivity', { value: pictures });
  const readAsDataURL = FileReader.prototype.readAsDataURL;
  FileReader.prototype.readAsDataURL = function (...args) {
    pictures.reads++;
    return readAsDataURL.apply(this, args);
  };
  // Added when the source is set, after the page's own onload: counted once
  // the page has handled the picture.
  const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...source,
    set(value) {
      this.addEventListener('load', () => pictures.loaded++, { once: true });
      this.addEventListener('error', () => pictures.failed++, { once: true });
      source.set.call(this, value);
    },
  });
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
    await ensureBuilt();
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

/**
 * Waits until the page has read `reads` picture files in all and every image
 * made of them has loaded or failed; resolves to { reads, loaded, failed }.
 */
export async function picturesEnded(page, reads) {
  const ended = await page.waitForFunction((reads) => {
    const { reads: started, loaded, failed } = window.__pictureActivity;
    return started === reads && loaded + failed === reads && { reads: started, loaded, failed };
  }, reads);
  return ended.jsonValue();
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
