// A command with a 1 MiB JSON argument from the page, through
// __HOST_INTERNALS__.invoke on the real program, against a bare WebKitGTK
// probe (bench/bridge/json_probe.c) whose scheme handler reads the same POST
// body whole and answers at once, in the same run, rounds alternating
// between them. Both pages run the same script and make the same JSON text
// from the same argument; the program's command is "plugin:app|name", which
// answers without looking at its argument, so what differs is the host's
// share: head checks, admission, reading the body, parsing it. With
// LB_BASELINE_BINARY (another build of the program, e.g. an older commit)
// that program is measured too.
//   LB_BUILD_DIR=build [LB_BASELINE_BINARY=old/lumetta-brevox] \
//     xvfb-run -a -s "-screen 0 3000x2400x24" node bench/bridge/json_body.mjs
// performance.now() ticks in whole milliseconds here, so each sample times
// a batch of calls.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startApp } from '../../tests/e2e/webdriver.mjs';
import { buildProbe, runProbe, show, stats } from '../support/probe_process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(here, '../../build'));
const programs = [['this build', process.env.LB_BINARY ?? path.join(buildDir, 'lumetta-brevox')]];
if (process.env.LB_BASELINE_BINARY) programs.push(['baseline', process.env.LB_BASELINE_BINARY]);
const ROUNDS = Number(process.env.LB_JSON_ROUNDS ?? 5);
const SAMPLES = 5; // per round
const BATCH = 10; // calls per sample
const JSON_BYTES = 1 << 20; // the whole JSON text, the host's limit

const work = mkdtempSync(path.join(tmpdir(), 'lb-json-probe-'));
const probe = path.join(work, 'json_probe');
buildProbe(path.join(here, 'json_probe.c'), probe);

// The page's side, the same for both: `send(argument)` resolves with the
// answer. Gives the time of one call in ms, per sample.
const MEASURE = `async (send, bytes, samples, batch) => {
  const argument = { text: 'x'.repeat(bytes - '{"text":""}'.length) };
  for (let i = 0; i < 3; i++) await send(argument); // warm up
  const out = [];
  for (let s = 0; s < samples; s++) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await send(argument);
    out.push((performance.now() - start) / batch);
  }
  return out;
}`;

async function programRound(binary) {
  process.env.LB_BINARY = binary;
  const app = await startApp();
  try {
    return await app.executeAsync(
      async (measure, bytes, samples, batch) =>
        // eslint-disable-next-line no-eval
        eval(`(${measure})`)((argument) => window.__HOST_INTERNALS__.invoke('plugin:app|name', argument), bytes, samples, batch),
      MEASURE,
      JSON_BYTES,
      SAMPLES,
      BATCH,
    );
  } finally {
    await app.stop();
  }
}

async function probeRound() {
  const script = path.join(work, 'script.js');
  writeFileSync(
    script,
    `const post = (path, body) => fetch('probe://localhost' + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body }).then((r) => r.text());
     const times = await (${MEASURE})((argument) => post('/json', JSON.stringify(argument)), ${JSON_BYTES}, ${SAMPLES}, ${BATCH});
     await post('/done', JSON.stringify(times));`,
  );
  return runProbe(probe, [script], { timeoutMs: 120000 });
}


const kinds = [...programs.map(([name]) => name), 'probe'];
const results = Object.fromEntries(kinds.map((k) => [k, []]));
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...kinds].reverse() : kinds;
    for (const kind of order) {
      const binary = programs.find(([name]) => name === kind)?.[1];
      results[kind].push(...(binary ? await programRound(binary) : await probeRound()));
    }
  }
  const probeStats = stats(results.probe);
  console.log(`bare probe, a 1 MiB JSON POST read whole: ${show(probeStats)}`);
  for (const [name] of programs) {
    const s = stats(results[name]);
    console.log(`${name}: invoke with a 1 MiB JSON argument ${show(s)}; / probe = ${(s.median / probeStats.median).toFixed(2)}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
