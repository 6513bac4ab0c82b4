// Drives the real program for end-to-end tests: WebKitWebDriver starts it
// with automation switched on, in a fresh data folder, and the tests talk to
// its page over WebDriver and look at its window with the X tools.
//
//   const app = await startApp({ env: { GDK_SCALE: '2' } });
//   await app.execute(() => document.title);
//   await app.invoke('plugin:dialog|save', { options: {} });
//   await app.stop();
//
// Needs an X display (the tests run under xvfb-run) and LB_BINARY, the path
// of the built program.
//
// Every wait here only guards against a hang, never times the program: each
// is a few times what a machine busy with other builds needs (start-up about
// 1.2 s when idle, a dialog half a second), so that only a program that has
// stopped answering runs into one. Speed is measured in bench/.
import { execFile, spawn } from 'node:child_process';
import { lstat, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';

const execFileAsync = promisify(execFile);

export const WINDOW_TITLE = 'Lumetta Brevox';
export const IDENTIFIER = 'com.lumetta.brevox';

export function binaryPath() {
  const binary = process.env.LB_BINARY;
  if (!binary) throw new Error('LB_BINARY must name the built program');
  return binary;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it answers something true, and resolves to that; a
// probe that throws counts as not yet.
export async function untilTrue(what, timeoutMs, probe, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

// A fresh folder with data/, config/ and cache/ for XDG_*_HOME.
export async function makeDataDir() {
  return mkdtemp(path.join(tmpdir(), 'lb-e2e-'));
}

export async function removeDataDir(dir) {
  await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// The program for the tests of one describe block, started before them and
// stopped after them, with a fresh folder for their files when
// `folderPrefix` is given ("<prefix>XXXXXX", removed after them). The object
// it returns holds `app` and `work` once the block's tests run.
export function programForSuite(folderPrefix) {
  const suite = {};
  before(async () => {
    suite.app = await startApp();
    if (folderPrefix) suite.work = await mkdtemp(path.join(tmpdir(), folderPrefix));
  });
  after(async () => {
    await suite.app?.stop();
    if (suite.work) await rm(suite.work, { recursive: true, force: true });
  });
  return suite;
}

// The processes that `pid` started (from /proc; empty once it has gone).
async function childPids(pid) {
  try {
    const tasks = await readdir(`/proc/${pid}/task`);
    const lists = await Promise.all(
      tasks.map((task) => readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '')),
    );
    return lists.join(' ').split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function xdgEnv(dataDir) {
  return {
    XDG_DATA_HOME: path.join(dataDir, 'data'),
    XDG_CONFIG_HOME: path.join(dataDir, 'config'),
    XDG_CACHE_HOME: path.join(dataDir, 'cache'),
  };
}

// Runs the program directly (no driver) and collects what it printed.
// Resolves { code, signal, stdout, stderr, timedOut }.
export function runBinary({ env = {}, args = [], unset = [], timeoutMs = 60000, dataDir } = {}) {
  return new Promise((resolve, reject) => {
    const childEnv = { ...process.env, ...(dataDir ? xdgEnv(dataDir) : {}), ...env };
    for (const name of unset) delete childEnv[name];
    const child = spawn(binaryPath(), args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, timedOut });
    });
  });
}

// ---------------------------------------------------------------------------
// X tools.

// The id of the window whose name matches `name` (a regular expression),
// waiting for it. GTK keeps a hidden leader window named after the program:
// `onlyVisible` skips such windows.
export async function findWindow(name = `^${WINDOW_TITLE}$`, { timeoutMs = 60000, onlyVisible = false } = {}) {
  const search = ['search', '--sync', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', name];
  const { stdout } = await execFileAsync('timeout', [String(timeoutMs / 1000), 'xdotool', ...search]);
  const ids = stdout.split('\n').filter(Boolean);
  if (!ids.length) throw new Error(`no window named ${name}`);
  return ids[ids.length - 1];
}

// Waits until no window of that name is left, such as the window of a
// program that is still closing when the next one starts.
export async function noWindowLeft(name = `^${WINDOW_TITLE}$`, timeoutMs = 60000) {
  await untilTrue(`no window named ${name}`, timeoutMs, async () => {
    const found = await execFileAsync('xdotool', ['search', '--name', name]).then(
      ({ stdout }) => stdout.trim() !== '',
      () => false,  // xdotool answers 1 when it finds none
    );
    return !found;
  });
}

// { width, height, x, y, mapState } from xwininfo.
export async function windowGeometry(windowId) {
  const { stdout } = await execFileAsync('xwininfo', ['-id', String(windowId)]);
  const field = (label) => {
    const match = stdout.match(new RegExp(`${label}:\\s+(\\S+)`));
    return match ? match[1] : undefined;
  };
  return {
    width: Number(field('Width')),
    height: Number(field('Height')),
    x: Number(field('Absolute upper-left X')),
    y: Number(field('Absolute upper-left Y')),
    mapState: field('Map State'),
  };
}

export async function windowProperty(windowId, property, format) {
  const args = ['-id', String(windowId)];
  if (format) args.push('-f', property, format[0], format[1]);
  args.push(property);
  const { stdout } = await execFileAsync('xprop', args, { maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// The window's _NET_WM_ICON as { width, height, argb: [..] } for its first image.
export async function windowIcon(windowId) {
  const text = await windowProperty(windowId, '_NET_WM_ICON', ['32c', '=$0+']);
  const numbers = text
    .slice(text.indexOf('=') + 1)
    .split(',')
    .map((n) => Number(n.trim()));
  const [width, height] = numbers;
  return { width, height, argb: numbers.slice(2, 2 + width * height) };
}

// ---------------------------------------------------------------------------
// WebDriver.

class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

// How long a script run in the page may take before the driver gives up on
// it (WebDriver's own default is 30 s): the longest, making and choosing a
// 3840x2160 picture, takes a few seconds on an idle machine.
const SCRIPT_TIMEOUT_MS = 300000;

async function request(base, method, route, body, timeoutMs = SCRIPT_TIMEOUT_MS + 60000) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  const parsed = text ? JSON.parse(text) : {};
  if (!response.ok) throw new WebDriverError(response.status, parsed.value);
  return parsed.value;
}

function scriptOf(fnBodyOrFunction) {
  if (typeof fnBodyOrFunction === 'function') return `return (${fnBodyOrFunction}).apply(null, arguments);`;
  return String(fnBodyOrFunction);
}

// Bytes cross WebDriver as arrays of numbers, marked so the other side can
// turn them back.
const BYTES_MARK = '__lbBytes';

function encodeArgs(value) {
  if (value instanceof ArrayBuffer) return { [BYTES_MARK]: Array.from(new Uint8Array(value)) };
  if (ArrayBuffer.isView(value)) {
    return { [BYTES_MARK]: Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) };
  }
  return value;
}

const INVOKE_SCRIPT = `
  const [name, rawArgs, options, done] = arguments;
  const MARK = '${BYTES_MARK}';
  // Arguments left out arrive as null; the bridge then sends {}.
  const args = rawArgs === null ? undefined
    : typeof rawArgs === 'object' && MARK in rawArgs ? new Uint8Array(rawArgs[MARK]) : rawArgs;
  const call = options === null ? window.__HOST_INTERNALS__.invoke(name, args)
                                : window.__HOST_INTERNALS__.invoke(name, args, options);
  call.then(
    (value) => value instanceof ArrayBuffer
      ? done({ ok: true, bytes: Array.from(new Uint8Array(value)) })
      : done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error), type: typeof error }));
`;

// Starts the program through WebKitWebDriver and waits until its page has
// loaded and its window exists.
//   env:     extra environment for the program
//   scale:   GDK_SCALE
//   dataDir: reuse the XDG folders of an earlier run (local storage survives);
//            otherwise a fresh one is made and removed by stop()
//   args:    command-line arguments for the program (it must ignore them)
//   unset:   names of variables to leave out of its environment
//   sessionTimeoutMs: how long the driver may take to reach the program
export async function startApp({ env = {}, scale, dataDir, args = [], unset = [], timeoutMs = 120000, sessionTimeoutMs = 120000 } = {}) {
  const ownDataDir = !dataDir;
  const root = dataDir ?? (await makeDataDir());
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    ...xdgEnv(root),
    LUMETTA_BREVOX_AUTOMATION: '1',
    ...(scale !== undefined ? { GDK_SCALE: String(scale) } : {}),
    ...env,
  };
  for (const name of unset) delete driverEnv[name];
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let driverLog = '';
  driver.stdout.on('data', (chunk) => (driverLog += chunk));
  driver.stderr.on('data', (chunk) => (driverLog += chunk));
  let driverExited = false;
  driver.on('exit', () => (driverExited = true));
  const base = `http://127.0.0.1:${port}`;

  const stopDriver = async () => {
    // The program is the driver's child and would outlive it.
    for (const pid of await childPids(driver.pid)) if (alive(pid)) process.kill(pid, 'SIGKILL');
    if (!driverExited) {
      driver.kill('SIGTERM');
      await Promise.race([new Promise((resolve) => driver.once('exit', resolve)), sleep(5000)]);
      if (!driverExited) driver.kill('SIGKILL');
    }
  };

  let sessionId;
  try {
    await untilTrue('WebKitWebDriver to listen', 60000, async () => {
      if (driverExited) throw new Error(`WebKitWebDriver exited: ${driverLog}`);
      const status = await request(base, 'GET', '/status');
      return status?.ready !== false;
    });
    const session = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: binaryPath(), args }, timeouts: { script: SCRIPT_TIMEOUT_MS } },
        },
      },
      sessionTimeoutMs,
    );
    sessionId = session.sessionId;
  } catch (error) {
    await stopDriver();
    if (ownDataDir) await removeDataDir(root);
    error.message += `\n--- driver output ---\n${driverLog}`;
    throw error;
  }

  const route = (suffix) => `/session/${sessionId}${suffix}`;
  const execute = (fn, ...args) =>
    request(base, 'POST', route('/execute/sync'), { script: scriptOf(fn), args: args.map(encodeArgs) });
  // A function gets the arguments and may return a promise, whose value is
  // the result (a rejection throws here). A string is a script body whose
  // last argument is WebDriver's callback.
  const executeAsync = async (fn, ...args) => {
    const script =
      typeof fn === 'function'
        ? `const done = arguments[arguments.length - 1];
           Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
             .then((v) => done({ value: v === undefined ? null : v }), (e) => done({ error: String(e) }));`
        : String(fn);
    const result = await request(base, 'POST', route('/execute/async'), { script, args: args.map(encodeArgs) });
    if (typeof fn !== 'function') return result;
    if ('error' in result) throw new Error(result.error);
    return result.value;
  };
  const invoke = async (name, args, options) => {
    const result = await request(base, 'POST', route('/execute/async'), {
      script: INVOKE_SCRIPT,
      args: [name, encodeArgs(args), options === undefined ? null : options],
    });
    if (result.ok && result.bytes) return { ok: true, value: Uint8Array.from(result.bytes) };
    return result;
  };

  // The program is the driver's child; stop() waits for it to end so that
  // nothing writes into the data folder after it returns.
  const programPids = await childPids(driver.pid);

  let stopped = false;
  const stop = async ({ keepData = false } = {}) => {
    if (stopped) return;
    stopped = true;
    try {
      await request(base, 'DELETE', route(''));
    } catch {
      // The program may be gone already.
    }
    await untilTrue('the program to exit', 30000, async () => !programPids.some(alive), 50).catch(() => {
      for (const pid of programPids.filter(alive)) process.kill(pid, 'SIGKILL');
    });
    await stopDriver();
    if (ownDataDir && !keepData) await removeDataDir(root);
  };

  try {
    await untilTrue('the page to load', timeoutMs, async () => (await execute('return document.readyState;')) === 'complete');
    const windowId = await findWindow();
    const navigate = (url) => request(base, 'POST', route('/url'), { url });
    return { execute, executeAsync, invoke, navigate, windowId, dataDir: root, port, sessionId, stop, driverLog: () => driverLog, programPids };
  } catch (error) {
    await stop();
    error.message += `\n--- driver output ---\n${driverLog}`;
    throw error;
  }
}

// ---------------------------------------------------------------------------
// The program's own processes.

// Starts the program directly (no driver) and leaves it running, for tests
// that act on its processes. `output()` is what it printed so far (stdout
// and stderr together), `waitFor(re)` waits until that matches, `exited`
// resolves { code, signal } and `kill()` ends it.
export function spawnProgram({ env = {}, dataDir } = {}) {
  const child = spawn(binaryPath(), [], {
    env: { ...process.env, ...(dataDir ? xdgEnv(dataDir) : {}), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let done = false;
  exited.then(() => (done = true));
  return {
    pid: child.pid,
    output: () => output,
    exited,
    waitFor: (pattern, timeoutMs = 60000) =>
      untilTrue(`the program to print ${pattern}`, timeoutMs, async () => pattern.test(output), 50),
    kill: async () => {
      if (!done) child.kill('SIGKILL');
      await exited;
    },
  };
}

// The processes under `pid`, at any depth, whose command name starts with `name`.
export async function descendantsNamed(pid, name) {
  const found = [];
  const walk = async (parent) => {
    for (const child of await childPids(parent)) {
      const comm = await readFile(`/proc/${child}/comm`, 'utf8').catch(() => '');
      if (comm.startsWith(name)) found.push(child);
      await walk(child);
    }
  };
  await walk(pid);
  return found;
}

// ---------------------------------------------------------------------------
// The save dialog and closing the window, for tests that choose files.

export async function visibleWindowIds() {
  const { stdout } = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '.*']).catch(() => ({
    stdout: '',
  }));
  return stdout.split('\n').filter(Boolean);
}

async function isVisible(windowId) {
  return (await visibleWindowIds()).includes(String(windowId));
}

async function hasFocus(windowId) {
  const { stdout } = await execFileAsync('xdotool', ['getwindowfocus']).catch(() => ({ stdout: '' }));
  return stdout.trim() === String(windowId);
}

// Gives the window the input focus and waits until it holds it.
async function focusWindow(windowId, what, timeoutMs = 60000) {
  await untilTrue(`${what} to take the input focus`, timeoutMs, async () => {
    if (await hasFocus(windowId)) return true;
    await execFileAsync('timeout', ['2', 'xdotool', 'windowfocus', '--sync', String(windowId)]).catch(() => {});
    return hasFocus(windowId);
  }, 0);
}

// A real window (not one of GTK's 1×1 utility windows) that was not there
// before and is viewable now, or null.
async function newWindowNow(known) {
  for (const id of await visibleWindowIds()) {
    if (known.has(id)) continue;
    const { stdout } = await execFileAsync('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }));
    if (Number(stdout.match(/Width:\s+(\d+)/)?.[1] ?? 0) > 100 && /IsViewable/.test(stdout)) return id;
  }
  return null;
}

// Waits for a new real window and gives it the input focus.
export async function newVisibleWindow(known, what, { timeoutMs = 60000 } = {}) {
  const found = await untilTrue(what, timeoutMs, () => newWindowNow(known), 50);
  await focusWindow(found, what, timeoutMs);
  return found;
}

// Waits until the window is no longer visible.
export async function windowGone(windowId, what, timeoutMs = 60000) {
  await untilTrue(what, timeoutMs, async () => !(await isVisible(windowId)), 50);
}

// Presses `key` in `windowId` until `done()` holds. GTK drops a key that
// comes while it is still settling a new window, so after a while without
// the effect the key is pressed again, but only while the window is still
// visible and focused: a stray Return on the main window would press its
// focused Save button.
export async function pressUntil(windowId, key, what, done, { timeoutMs = 60000, patienceMs = 3000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (let patience = patienceMs; ; patience *= 2) {
    await execFileAsync('xdotool', ['key', key]);
    const wait = Math.max(0, Math.min(patience, deadline - Date.now()));
    const result = await untilTrue(what, wait, done, 50).catch(() => null);
    if (result) return result;
    if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    // Not pressing again while the key may still be on its way to a window
    // that is going.
    while (!((await isVisible(windowId)) && (await hasFocus(windowId)))) {
      const left = await done();
      if (left) return left;
      if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
      await sleep(50);
    }
  }
}

// The focused name field's whole text: selecting it all makes it the X
// primary selection.
async function nameFieldText() {
  await execFileAsync('xdotool', ['key', 'ctrl+a']);
  const { stdout } = await execFileAsync('xclip', ['-o', '-selection', 'primary']).catch(() => ({ stdout: '' }));
  return stdout;
}

// Types `file` into the name field of the save dialog `dialog`. xdotool
// loses letters outside the keyboard map now and then on a loaded machine,
// and the field completes what is typed against the folder's files,
// sometimes late: the field is read back twice and typed again until it holds
// exactly `file`. Keys go wherever the focus is, and GTK may hand it back to
// the main window a moment after an earlier dialog has gone: each round
// focuses the dialog first and checks it still has the focus after.
export async function typeIntoNameField(dialog, file) {
  await untilTrue(`the name field to hold ${file}`, 120000, async () => {
    await focusWindow(dialog, 'the save dialog');
    await execFileAsync('xdotool', ['key', 'ctrl+a']);
    await execFileAsync('xdotool', ['type', '--delay', '5', file]);
    const first = await nameFieldText();
    await sleep(150);
    const second = await nameFieldText();
    if (!(await hasFocus(dialog))) throw new Error('the dialog lost the input focus');
    if (first !== file || second !== file) throw new Error(`it held ${JSON.stringify(first)}, then ${JSON.stringify(second)}`);
    return true;
  }, 0);
}

// Answers the save dialog `dialog` (found with newVisibleWindow) with
// `file`, and "Replace" when something is there already; null cancels.
// Resolves once the dialog has gone.
export async function answerSaveDialog(dialog, file, known = new Set()) {
  await focusWindow(dialog, 'the save dialog');
  if (file === null) {
    await pressUntil(dialog, 'Escape', 'the dialog to close', async () => !(await isVisible(dialog)));
    return;
  }
  const exists = await lstat(file).then(
    () => true,
    () => false,
  );
  await typeIntoNameField(dialog, file);
  if (!exists) {
    await pressUntil(dialog, 'Return', 'the dialog to close', async () => !(await isVisible(dialog)));
    return;
  }
  const asking = new Set([...known, String(dialog)]);
  const what = 'the question whether to replace the file';
  const question = await pressUntil(dialog, 'Return', what, () => newWindowNow(asking));
  await focusWindow(question, what);
  await pressUntil(question, 'Return', 'the question to close', async () => !(await isVisible(question)));
  await windowGone(dialog, 'the dialog to close');
}

// Sends "plugin:dialog|save" from the page and answers the real dialog with
// `file` (and "Replace" when something is there already). Resolves to what
// the page's call got, as app.invoke does.
export async function chooseInSaveDialog(app, file) {
  const known = new Set(await visibleWindowIds());
  const answer = app.invoke('plugin:dialog|save', { options: {} });
  const dialog = await newVisibleWindow(known, 'the save dialog');
  await answerSaveDialog(dialog, file, known);
  return answer;
}

// Closes the main window through the driver and answers how many
// milliseconds the program took to end, or null when it still ran after
// `timeoutMs`. Call app.stop() afterwards as usual.
export async function closeWindowAndTimeExit(app, timeoutMs = 60000) {
  const { stdout } = await execFileAsync('xdotool', ['getwindowpid', String(app.windowId)]);
  const pid = Number(stdout.trim());
  const started = Date.now();
  await fetch(`http://127.0.0.1:${app.port}/session/${app.sessionId}/window`, {
    method: 'DELETE',
    signal: AbortSignal.timeout(timeoutMs),
  }).catch(() => {});
  while (alive(pid)) {
    if (Date.now() - started > timeoutMs) return null;
    await sleep(50);
  }
  return Date.now() - started;
}
