// Two builds of the program in one run, rounds alternating between them:
//   - the round trip of a small command (plugin:app|name);
//   - the time of one write_file of 1, 8 and 32 MiB, from the page's call
//     to its answer;
//   - a body announced as 1536 MiB that brings 1 byte: the growth of the
//     program's peak memory and the time until it is refused.
// Files go to /dev/shm, so that the disk's flush does not hide the rest.
// Without LB_BEFORE_BINARY it has nothing to compare and says so.
//   LB_BEFORE_BINARY=<older build> LB_BINARY=<newer build> \
//     xvfb-run -a -s "-screen 0 3000x2400x24" node bench/save/before_after.mjs
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chooseInSaveDialog } from '../../tests/e2e/save_dialog.mjs';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { show, stats } from '../support/probe_process.mjs';

const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../../build'));
const BUILDS = { before: process.env.LB_BEFORE_BINARY, after: process.env.LB_BINARY ?? path.join(buildDir, 'lumetta-brevox') };
if (!BUILDS.before) {
  console.log('before/after: set LB_BEFORE_BINARY to an older build to compare it with this one');
  process.exit(0);
}
const ROUNDS = Number(process.env.LB_BEFORE_AFTER_ROUNDS ?? 3); // pairs of program runs
const PINGS = 200;
const WRITES = 3; // per size and round
const SIZES = [1, 8, 32];
const ANNOUNCED = 1536 << 20;

const work = mkdtempSync(path.join('/dev/shm', 'lb-before-after-'));
const peakKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);

async function oneRun(which, round) {
  process.env.LB_BINARY = BUILDS[which];
  const app = await startApp();
  try {
    const file = path.join(work, `${which}-${round}.bin`);
    const chosen = await chooseInSaveDialog(app, file);
    if (!chosen.ok || chosen.value !== file) throw new Error(`the dialog answered ${JSON.stringify(chosen)}`);
    const [pid] = app.programPids;

    const page = await app.executeAsync(
      async (target, sizes, writes, pings) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const out = { ping: [], writes: {} };
        for (let i = 0; i < pings; i++) {
          const t = performance.now();
          await invoke('plugin:app|name');
          out.ping.push(performance.now() - t);
        }
        for (const mib of sizes) {
          const bytes = new Uint8Array(mib << 20);
          for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) & 255;
          out.writes[mib] = [];
          for (let i = 0; i < writes; i++) {
            const t = performance.now();
            await invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(target), options: '{}' } });
            out.writes[mib].push(performance.now() - t);
          }
        }
        return out;
      },
      file,
      SIZES,
      WRITES,
      PINGS,
    );
    // Last, so that what it leaves the web process to do cannot slow the
    // rest; the peak is then the largest write's. A view over a resizable
    // buffer is measured at its announced size, then shrunk to one element
    // (which this web view's fetch sends as the 1-byte text "0").
    const peakBefore = peakKiB(pid);
    const lying = await app.executeAsync(
      async (target, announced) => {
        const buffer = new ArrayBuffer(announced, { maxByteLength: announced });
        const name = { toString() { buffer.resize(1); return 'plugin:fs|write_file'; } };
        const t = performance.now();
        const answer = await window.__HOST_INTERNALS__.invoke(name, buffer, { headers: { path: encodeURIComponent(target), options: '{}' } })
          .then(() => 'ok', (error) => String(error));
        return { ms: performance.now() - t, answer };
      },
      file,
      ANNOUNCED,
    );
    const peakGrowthKiB = peakKiB(pid) - peakBefore;

    return { lying, peakGrowthKiB, page };
  } finally {
    await app.stop();
  }
}

const results = { before: [], after: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? ['after', 'before'] : ['before', 'after'];
    for (const which of order) results[which].push(await oneRun(which, round));
  }
  const summary = {};
  for (const which of ['before', 'after']) {
    const r = results[which];
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    summary[which] = {
      ping: stats(r.map((x) => median(x.page.ping))),
      writes: Object.fromEntries(SIZES.map((mib) => [mib, stats(r.flatMap((x) => x.page.writes[mib]))])),
      peak: stats(r.map((x) => x.peakGrowthKiB / 1024)),
      refusal: stats(r.map((x) => x.lying.ms)),
      answers: [...new Set(r.map((x) => x.lying.answer))],
    };
  }
  const ratio = (a, b) => (a.median / b.median).toFixed(2);
  const { before, after } = summary;
  console.log(`round trip: before ${show(before.ping, 'ms', 2)}, after ${show(after.ping, 'ms', 2)}; after/before ${ratio(after.ping, before.ping)}`);
  for (const mib of SIZES)
    console.log(`write_file ${String(mib).padStart(2)} MiB: before ${show(before.writes[mib], 'ms', 0)}, after ${show(after.writes[mib], 'ms', 0)}; after/before ${ratio(after.writes[mib], before.writes[mib])}`);
  for (const which of ['before', 'after']) {
    const s = summary[which];
    console.log(`${which}: 1536 MiB announced, 1 byte sent: peak memory +${show(s.peak, 'MiB', 1)}, answered in ${show(s.refusal, 'ms', 0)}: ${s.answers.join(' | ')}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
