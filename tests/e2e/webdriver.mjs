// The WebDriver client: WebKitWebDriver starts the program with automation
// switched on, in a fresh data folder, and the tests run scripts in its page.
//
//   const app = await startApp({ env: { GDK_SCALE: '2' } });
//   await app.execute(() => document.title);
//   await app.invoke('plugin:dialog|save', { options: {} });
//   await app.stop();
//
// Needs an X display (the tests run under xvfb-run). Start-up takes about
// 1.2 s when idle; the waits here are a few times that and more.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

import { makeDataDir, removeDataDir, xdgEnv } from './data_folders.mjs';
import { alive, binaryPath, childPids } from './program.mjs';
import { sleep, untilTrue } from './waiting.mjs';
import { findWindow } from './x_windows.mjs';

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
