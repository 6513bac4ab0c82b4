// A command's round trip from the page: __HOST_INTERNALS__.invoke of
// "plugin:app|name" (head checks, body read, admission, answer), against a
// bare fetch of the same scheme that the host refuses at once for want of
// the key, in the same page and run. With LB_BASELINE_BINARY (another build
// of the program, e.g. an older commit) both programs are measured, rounds
// alternating between them so that load on the machine falls on both alike.
//
//   LB_BUILD_DIR=build [LB_BASELINE_BINARY=old/lumetta-brevox] \
//     xvfb-run -a -s "-screen 0 3000x2400x24" node bench/bridge/round_trip.mjs
//
// performance.now() ticks in whole milliseconds here, so each sample times
// a batch of calls.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startApp } from '../../tests/e2e/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(here, '../../build'));
const programs = [['this build', process.env.LB_BINARY ?? path.join(buildDir, 'lumetta-brevox')]];
if (process.env.LB_BASELINE_BINARY) programs.push(['baseline', process.env.LB_BASELINE_BINARY]);
const rounds = Number(process.env.LB_ROUND_TRIP_ROUNDS ?? 5);
const batch = 200;
const samplesPerRound = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
const quartiles = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return [sorted[Math.floor((sorted.length - 1) / 4)], sorted[Math.ceil(((sorted.length - 1) * 3) / 4)]];
};

async function measure(binary) {
  process.env.LB_BINARY = binary;
  const app = await startApp();
  try {
    return await app.executeAsync(
      async (batch, samples) => {
        const url = 'lumetta://localhost/' + encodeURIComponent('plugin:app|name');
        const bare = () => fetch(url, { method: 'POST', body: '{}' }).then((r) => r.text());
        const invoke = () => window.__HOST_INTERNALS__.invoke('plugin:app|name', {});
        const time = async (call) => {
          const start = performance.now();
          for (let i = 0; i < batch; i++) await call();
          return ((performance.now() - start) * 1000) / batch; // µs per call
        };
        for (let i = 0; i < 50; i++) await invoke(); // warm up
        const out = { bare: [], invoke: [] };
        for (let i = 0; i < samples; i++) {
          out.bare.push(await time(bare));
          out.invoke.push(await time(invoke));
        }
        return out;
      },
      batch,
      samplesPerRound,
    );
  } finally {
    await app.stop();
  }
}

const results = Object.fromEntries(programs.map(([name]) => [name, { bare: [], invoke: [] }]));
for (let round = 0; round < rounds; round++) {
  for (const [name, binary] of round % 2 ? [...programs].reverse() : programs) {
    const got = await measure(binary);
    results[name].bare.push(...got.bare);
    results[name].invoke.push(...got.invoke);
  }
}

const line = (label, values) => {
  const [q1, q3] = quartiles(values);
  return `${label.padEnd(34)} median ${median(values).toFixed(1).padStart(7)} µs  (quartiles ${q1.toFixed(1)}–${q3.toFixed(1)}, n=${values.length})`;
};
for (const [name] of programs) {
  const r = results[name];
  console.log(line(`${name}: refused keyless fetch`, r.bare));
  console.log(line(`${name}: invoke plugin:app|name`, r.invoke));
  console.log(`${name}: invoke / bare fetch = ${(median(r.invoke) / median(r.bare)).toFixed(2)}`);
}
if (programs.length > 1) {
  const ratio = median(results['this build'].invoke) / median(results.baseline.invoke);
  console.log(`invoke, this build / baseline = ${ratio.toFixed(3)}`);
}
