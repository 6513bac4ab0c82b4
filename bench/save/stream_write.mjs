// The page's stream road of fsWriteFile (a Blob's stream, which this web view
// hands over as one chunk) against write_file of the same bytes, from the
// page's call to its answer, on the real program, in one run; a stream that
// hands over the bytes themselves shows what reading the Blob back costs. The
// same on
// an earlier build of the program with the page-side code of its own commit,
// for the figure before. Rounds alternate between the programs and, inside a
// program, between the two roads. Files go to /dev/shm, so that the disk's
// flush does not hide the rest.
//   LB_BUILD_DIR=build LB_BEFORE_BINARY=<program> LB_BEFORE_COMMIT=<commit> \
//     xvfb-run -a -s "-screen 0 3000x2400x24" node bench/save/stream_write.mjs
// Without LB_BEFORE_BINARY only the program of the build is measured.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chooseInSaveDialog } from '../../tests/e2e/save_dialog.mjs';
import { untilTrue } from '../../tests/e2e/waiting.mjs';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { fsWriteFileScript } from '../../tests/e2e/page_scripts.mjs';
import { show, stats } from '../support/probe_process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(root, 'build'));
const ROUNDS = Number(process.env.LB_STREAM_ROUNDS ?? 3);
const SIZES = [8, 64]; // MiB
const ROADS = ['stream', 'byte stream', 'write_file'];

// The page-side code of one commit, or of this tree.
const scriptOf = (commit) =>
  fsWriteFileScript(
    commit ? (name) => execFileSync('git', ['-C', root, 'show', `${commit}:frontend/src/host/${name}`], { encoding: 'utf8' }) : undefined,
  );

const programs = [{ name: 'this build', binary: path.join(buildDir, 'lumetta-brevox'), script: scriptOf(null) }];
if (process.env.LB_BEFORE_BINARY) {
  programs.push({
    name: 'before',
    binary: path.resolve(process.env.LB_BEFORE_BINARY),
    script: scriptOf(process.env.LB_BEFORE_COMMIT ?? 'HEAD'),
    // The old stream road takes more than a minute for 64 MiB: one round of it.
    roundsOf: { 64: 1 },
  });
}

const work = mkdtempSync(path.join('/dev/shm', 'lb-stream-bench-'));

// One write in the page by `road`, timed from the call to its answer. The
// page keeps the outcome until asked: a slow write outlasts a WebDriver script.
async function timedWrite(app, script, file, road, mib) {
  await app.execute(
    (source, file, road, size) => {
      const fsWriteFile = new Function(source)();
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 12)) & 255;
      const data =
        road === 'stream'
          ? new Blob([bytes]).stream()
          : road === 'byte stream'
            ? new ReadableStream({ start: (controller) => (controller.enqueue(bytes), controller.close()) })
            : bytes;
      window.__timedWrite = null;
      const started = performance.now();
      fsWriteFile(file, data).then(
        () => (window.__timedWrite = { ms: performance.now() - started }),
        (error) => (window.__timedWrite = { error: String(error?.message ?? error) }),
      );
    },
    script,
    file,
    road,
    mib << 20,
  );
  const outcome = await untilTrue(`the ${road} write of ${mib} MiB`, 1800000, () => app.execute(() => window.__timedWrite), 50);
  if (outcome.error) throw new Error(`${road} write of ${mib} MiB: ${outcome.error}`);
  const size = readFileSync(file).length;
  if (size !== mib << 20) throw new Error(`${road} write of ${mib} MiB left ${size} bytes`);
  return outcome.ms;
}

async function programRound(program, round) {
  process.env.LB_BINARY = program.binary;
  const app = await startApp();
  try {
    const file = path.join(work, `${program.name.replace(/\W/g, '-')}-${round}.bin`);
    const chosen = await chooseInSaveDialog(app, file);
    if (chosen.value !== file) throw new Error(`the dialog answered ${JSON.stringify(chosen)}`);
    const times = {};
    for (const mib of SIZES) {
      if ((program.roundsOf?.[mib] ?? ROUNDS) <= round) continue;
      const roads = round % 2 ? [...ROADS].reverse() : ROADS;
      for (const road of roads) times[`${road} ${mib}`] = await timedWrite(app, program.script, file, road, mib);
    }
    return times;
  } finally {
    await app.stop();
  }
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
try {
  console.log(`load average at the start: ${load()}`);
  const results = Object.fromEntries(programs.map((p) => [p.name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...programs].reverse() : programs;
    for (const program of order) results[program.name].push(await programRound(program, round));
  }
  for (const program of programs) {
    for (const mib of SIZES) {
      const of = (road) => stats(results[program.name].map((r) => r[`${road} ${mib}`]).filter((v) => v !== undefined));
      const whole = of('write_file');
      const mbps = (v) => ((mib * 1.048576) / (v.median / 1000)).toFixed(1);
      const line = (road, v) => `${road} ${show(v, 'ms', 0)} (${mbps(v)} MB/s)`;
      const ratio = (road) => `${road} / write_file ${(of(road).median / whole.median).toFixed(2)}`;
      console.log(
        `${program.name}, ${String(mib).padStart(2)} MiB: ${ROADS.map((road) => line(road, of(road))).join(', ')}; ` +
          `${ratio('stream')}, ${ratio('byte stream')}`,
      );
    }
  }
  console.log(`load average at the end: ${load()}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
