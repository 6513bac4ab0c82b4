// write_file from the page on the real program against a bare WebKitGTK
// probe (bench/save/write_probe.c) that reads the same POST bodies whole and
// writes them with write(2) and fsync(2), in the same run, rounds
// alternating between the two:
//   - the time of one write of 1, 8 and 32 MiB, from the page's call to its answer;
//   - the answer time of another command sent while a 32 MiB write runs;
//   - the main thread's CPU time over all the writes, per 100 MB sent;
//   - the growth of the process's peak memory over the writes, against the
//     largest body.
// Files go to /dev/shm, so that the disk's flush does not hide the rest.
// A third line, the probe answering without reading the body, shows what
// WebKit alone costs to bring the body over.
//   LB_BUILD_DIR=build xvfb-run -a -s "-screen 0 3000x2400x24" node bench/save/write_body.mjs
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startApp } from '../../tests/e2e/webdriver.mjs';
import { findWindow } from '../../tests/e2e/x_windows.mjs';
import { buildProbe, runProbe, show, stats } from '../support/probe_process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(here, '../../build'));
process.env.LB_BINARY ??= path.join(buildDir, 'lumetta-brevox');
const run = promisify(execFile);
const ROUNDS = Number(process.env.LB_WRITE_ROUNDS ?? 3); // program/probe pairs
const WRITES = 3; // per size and round
const SIZES = [1, 8, 32];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const work = mkdtempSync(path.join('/dev/shm', 'lb-write-bench-'));
const probe = path.join(mkdtempSync(path.join(tmpdir(), 'lb-write-probe-')), 'write_probe');
buildProbe(path.join(here, 'write_probe.c'), probe);

const mainThreadCpuNs = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
const peakKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);

// The page's side, the same for both: writes of each size, then a ping
// while a write of the largest size runs.
const PAGE_SIDE = `
  const [sizes, rounds, write, ping] = arguments;
  const make = (size) => { const b = new Uint8Array(size); for (let i = 0; i < size; i++) b[i] = (i * 131) & 255; return b; };
  const out = { writes: {}, pingDuringWrite: [] };
  for (const mib of sizes) {
    const bytes = make(mib << 20); out.writes[mib] = [];
    for (let i = 0; i < rounds; i++) { const t = performance.now(); await write(bytes); out.writes[mib].push(performance.now() - t); }
  }
  const big = make(sizes[sizes.length - 1] << 20);
  for (let i = 0; i < rounds; i++) {
    const writing = write(big);
    await new Promise((r) => setTimeout(r, 5));
    const t = performance.now(); await ping(); out.pingDuringWrite.push(performance.now() - t);
    await writing;
  }
  return out;`;

async function admitThroughDialog(app, file) {
  await app.execute(() => {
    window.lbChosen = 'pending';
    window.__HOST_INTERNALS__.invoke('plugin:dialog|save', { options: {} }).then((v) => (window.lbChosen = v));
  });
  const dialog = await findWindow('^lumetta-brevox$', { onlyVisible: true });
  await sleep(700);
  await run('xdotool', ['windowfocus', '--sync', dialog]);
  await run('xdotool', ['key', 'ctrl+a']);
  await run('xdotool', ['type', '--delay', '2', file]);
  await sleep(300);
  await run('xdotool', ['key', 'Return']);
  for (let i = 0; i < 100 && (await app.execute(() => window.lbChosen)) === 'pending'; i++) await sleep(100);
  const chosen = await app.execute(() => window.lbChosen);
  if (chosen !== file) throw new Error(`the dialog answered ${chosen}`);
}

async function programRound(round) {
  const app = await startApp();
  try {
    const file = path.join(work, `program-${round}.bin`);
    await admitThroughDialog(app, file);
    const [pid] = app.programPids;
    const cpu = mainThreadCpuNs(pid);
    const peak = peakKiB(pid);
    const page = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = [arguments[0], arguments[1],
         (bytes) => window.__HOST_INTERNALS__.invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(arguments[2]), options: '{}' } }),
         () => window.__HOST_INTERNALS__.invoke('plugin:app|name', {})];
       (async function () { ${PAGE_SIDE} }).apply(null, args).then(done, (e) => done({ error: String(e) }));`,
      SIZES,
      WRITES,
      file,
    );
    if (page.error) throw new Error(page.error);
    return { page, mainThreadCpuNs: mainThreadCpuNs(pid) - cpu, peakGrowthKiB: peakKiB(pid) - peak };
  } finally {
    await app.stop();
  }
}

async function probeRound(round, discard = false) {
  return runProbe(probe, [path.join(work, `probe-${round}.bin`), SIZES.join(','), String(WRITES)], {
    env: { ...process.env, LB_PROBE_DISCARD: discard ? '1' : '0' },
  });
}


const KINDS = ['program', 'probe', 'webkit alone'];
const results = Object.fromEntries(KINDS.map((k) => [k, []]));
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...KINDS].reverse() : KINDS;
    for (const which of order) {
      results[which].push(which === 'program' ? await programRound(round) : await probeRound(round, which !== 'probe'));
    }
  }
  const sentMB = (WRITES * SIZES.reduce((a, b) => a + b, 0) + WRITES * SIZES[SIZES.length - 1]) * 1.048576;
  const largestKiB = SIZES[SIZES.length - 1] * 1024;
  const summary = {};
  for (const which of KINDS) {
    const r = results[which];
    summary[which] = {
      writes: Object.fromEntries(SIZES.map((mib) => [mib, stats(r.flatMap((x) => x.page.writes[mib]))])),
      ping: stats(r.flatMap((x) => x.page.pingDuringWrite)),
      cpuPer100MB: stats(r.map((x) => x.mainThreadCpuNs / 1e6 / (sentMB / 100))),
      peakPerBody: stats(r.map((x) => x.peakGrowthKiB / largestKiB)),
    };
  }
  for (const mib of SIZES) {
    const p = summary.program.writes[mib];
    const b = summary.probe.writes[mib];
    const w = summary['webkit alone'].writes[mib];
    console.log(`write_file ${String(mib).padStart(2)} MiB: program ${show(p, 'ms', 0)}, probe ${show(b, 'ms', 0)}; ratio ${(p.median / b.median).toFixed(2)}; webkit alone ${show(w, 'ms', 0)}`);
  }
  for (const which of KINDS) {
    const s = summary[which];
    console.log(`${which}: another command answered during a ${SIZES[SIZES.length - 1]} MiB write in ${show(s.ping, 'ms', 0)}`);
    console.log(`${which}: main thread CPU per 100 MB sent ${show(s.cpuPer100MB, 'ms', 0)}`);
    console.log(`${which}: peak memory growth / largest body ${show(s.peakPerBody, '×', 2)}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
  rmSync(path.dirname(probe), { recursive: true, force: true });
}
