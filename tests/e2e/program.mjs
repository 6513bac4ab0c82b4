// The built program and its own processes, run directly (no driver).
// Needs LB_BINARY, the path of the built program.
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';

import { xdgEnv } from './data_folders.mjs';
import { untilTrue } from './waiting.mjs';

export const WINDOW_TITLE = 'Lumetta Brevox';
export const IDENTIFIER = 'com.lumetta.brevox';

export function binaryPath() {
  const binary = process.env.LB_BINARY;
  if (!binary) throw new Error('LB_BINARY must name the built program');
  return binary;
}

// The processes that `pid` started (from /proc; empty once it has gone).
export async function childPids(pid) {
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

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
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
