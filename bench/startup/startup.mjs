// Start-up of the program against a bare WebKitGTK window, in the same run:
// time from exec to the page's second animation frame, and the peak resident
// memory of the host process and of its web process. A third run, the bare
// window showing the program's own page from disk, splits what the host
// costs from what the page costs. The program renders without compositing;
// the bare window is measured both with and without.
//
//   LB_BUILD_DIR=build xvfb-run -a -s "-screen 0 3000x2400x24" node bench/startup/startup.mjs
//
// Each process prints "startup-probe <CLOCK_MONOTONIC ns>" on that frame
// (the program only with LUMETTA_BREVOX_STARTUP_PROBE=1). Runs alternate
// between the two so that load on the machine falls on both alike.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(here, '../../build'));
const program = path.join(buildDir, 'lumetta-brevox');
const rounds = Number(process.env.LB_STARTUP_ROUNDS ?? 7);
if (!process.env.DISPLAY) {
  console.error('startup bench: needs a display; run it under xvfb-run');
  process.exit(1);
}

function pageFolder() {
  try {
    const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    const match = cache.match(/^LB_FRONTEND_DIST:PATH=(.*)$/m);
    if (match) return match[1];
  } catch {
    // fall through
  }
  return path.join(here, '../../dist');
}

const work = mkdtempSync(path.join(tmpdir(), 'lb-startup-'));
const bare = path.join(work, 'bare_webview');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('cc', ['-O2', path.join(here, 'bare_webview.c'), ...flags, '-o', bare]);

function peakKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
    return match ? Number(match[1]) : undefined;
  } catch {
    return undefined;
  }
}

function descendants(pid) {
  const out = [];
  let children = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      children.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
    }
  } catch {
    children = [];
  }
  for (const child of children) out.push(child, ...descendants(child));
  return out;
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

async function untilGone(pids, timeoutMs = 10000) {
  for (const deadline = Date.now() + timeoutMs; pids.some(alive); ) {
    if (Date.now() > deadline) {
      for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
      break;
    }
    await new Promise((next) => setTimeout(next, 20));
  }
}

function removeFolder(folder) {
  rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
}

function once(binary, env, args = []) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(path.join(work, 'home-'));
    const childEnv = {
      ...process.env,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      ...env,
    };
    const started = process.hrtime.bigint(); // CLOCK_MONOTONIC, as the probe
    const child = spawn(binary, args, { env: childEnv, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary}: no probe line within 60 s`));
    }, 60000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/startup-probe (\d+)/);
      if (!match) return;
      clearTimeout(timer);
      const ms = Number(BigInt(match[1]) - started) / 1e6;
      // Give the web process a moment past the frame, as a user would see it.
      setTimeout(() => {
        const host = peakKiB(child.pid);
        const helpers = descendants(child.pid);
        const web = helpers
          .filter((pid) => comm(pid).startsWith('WebKitWebProces'))
          .map(peakKiB)
          .filter((v) => v !== undefined);
        child.kill('SIGTERM');
        child.once('exit', async () => {
          // WebKit's own processes outlive the program for a moment and still
          // write into the data folder: remove it once they have gone.
          await untilGone(helpers);
          removeFolder(home);
          resolve({ ms, hostKiB: host, webKiB: Math.max(0, ...web) });
        });
      }, 300);
    });
    child.on('error', reject);
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const page = pageFolder();
const flat = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
const variants = {
  program: () => once(program, { LUMETTA_BREVOX_STARTUP_PROBE: '1' }),
  bare: () => once(bare, {}),
  // The program turns compositing off; these two bare runs do the same, so
  // that they compare like with like.
  bareFlat: () => once(bare, flat),
  barePage: () => once(bare, flat, [page]),
};
const results = { program: [], bare: [], bareFlat: [], barePage: [] };
// One unmeasured start of each warms the file cache.
for (const run of Object.values(variants)) await run();
for (let i = 0; i < rounds; i++) for (const [name, run] of Object.entries(variants)) results[name].push(await run());
removeFolder(work);

const range = (values, scale = 1) => `${(Math.min(...values) / scale).toFixed(1)}–${(Math.max(...values) / scale).toFixed(1)}`;
const summary = (runs) => ({
  ms: median(runs.map((r) => r.ms)),
  msRange: range(runs.map((r) => r.ms)),
  hostMiB: median(runs.map((r) => r.hostKiB)) / 1024,
  hostRange: range(runs.map((r) => r.hostKiB), 1024),
  webMiB: median(runs.map((r) => r.webKiB)) / 1024,
  webRange: range(runs.map((r) => r.webKiB), 1024),
});
const p = summary(results.program);
const b = summary(results.bare);
const bf = summary(results.bareFlat);
const bp = summary(results.barePage);
const fmt = (v) => v.toFixed(1);
console.log(`rounds: ${rounds} of each; medians with their spread (min–max)`);
const time = (r) => `${fmt(r.ms)} ms (${r.msRange})`;
console.log('exec to second animation frame:');
console.log(`  program ${time(p)}, bare web view ${time(b)}: ratio ${(p.ms / b.ms).toFixed(3)} (goal <= 1.10)`);
console.log(`  bare web view without compositing ${time(bf)}: ratio ${(p.ms / bf.ms).toFixed(3)}`);
console.log(`  bare web view with the program's page ${time(bp)}: program / that ${(p.ms / bp.ms).toFixed(3)} (the host's share)`);
console.log('peak resident memory:');
const mem = (value, spread) => `${fmt(value)} MiB (${spread})`;
console.log(`  host process: program ${mem(p.hostMiB, p.hostRange)}, bare ${mem(b.hostMiB, b.hostRange)}, added ${fmt(p.hostMiB - b.hostMiB)} MiB (goal < 10); bare with page ${mem(bp.hostMiB, bp.hostRange)}`);
console.log(`  web process:  program ${mem(p.webMiB, p.webRange)}, bare ${mem(b.webMiB, b.webRange)}, bare with page ${mem(bp.webMiB, bp.webRange)}`);
