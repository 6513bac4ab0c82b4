// How long a page command can hold the host's main thread, seen from the
// page: while one large command is on its way, the page sends a cheap ping
// ("plugin:app|name") after ping, and the longest ping's round trip is the
// stall. Given as a ratio against the ping's idle round trip in the same
// program and run. The cases: JSON arguments of 90,000 keys (against the
// same strings as an array, and against as many numbers as 1 MiB holds,
// the most values it can), and write_file "options" headers of 90,000 keys,
// of 2 million levels and of 64 MiB. With LB_BASELINE_BINARY (another
// build of the program, e.g. an older commit) that program is measured too,
// rounds alternating between them. A bare WebKitGTK probe runs the same page
// script (bench/bridge/json_probe.c): its stall is WebKit's and the page's
// own share, with no host in it.
//   LB_BUILD_DIR=build [LB_BASELINE_BINARY=old/lumetta-brevox] \
//     xvfb-run -a -s "-screen 0 3000x2400x24" node bench/bridge/main_thread_stall.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startApp } from '../../tests/e2e/webdriver.mjs';
import { buildProbe, runProbe, stats } from '../support/probe_process.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.LB_BUILD_DIR ?? path.join(here, '../../build'));
const programs = [['this build', process.env.LB_BINARY ?? path.join(buildDir, 'lumetta-brevox')]];
if (process.env.LB_BASELINE_BINARY) programs.push(['baseline', process.env.LB_BASELINE_BINARY]);
const ROUNDS = Number(process.env.LB_STALL_ROUNDS ?? 3);

// Each case makes its command in the page: [name, args, headers].
const CASES = {
  'arguments of 90,000 keys': `() => {
    const options = {};
    for (let i = 0; i < 90000; i++) options['k' + i.toString(36)] = 0;
    return ['plugin:app|name', { options }];
  }`,
  'the same strings as an array': `() => {
    const list = [];
    for (let i = 0; i < 90000; i++) list.push('k' + i.toString(36), 0);
    return ['plugin:app|name', { list }];
  }`,
  'arguments of 524,000 numbers (1 MiB)': `() => ['plugin:app|name', { list: new Array(524000).fill(0) }]`,
  'an options header of 90,000 keys': `() => {
    const options = {};
    for (let i = 0; i < 90000; i++) options['k' + i.toString(36)] = 0;
    return ['plugin:fs|write_file', new Uint8Array([1]), { path: encodeURIComponent('/nowhere/x.png'), options: JSON.stringify(options) }];
  }`,
  'an options header of 2 million levels': `() =>
    ['plugin:fs|write_file', new Uint8Array([1]), { path: encodeURIComponent('/nowhere/x.png'), options: '['.repeat(2e6) + ']'.repeat(2e6) }]`,
  'an options header of 64 MiB': `() =>
    ['plugin:fs|write_file', new Uint8Array([1]), { path: encodeURIComponent('/nowhere/x.png'), options: '{"append":false,"pad":[' + '0,'.repeat((32 << 20) - 1) + '0]}' }]`,
};

// In the page, given the way to send a command: the ping's idle round trip
// (batches, as performance.now() ticks in whole milliseconds), then the
// command with pings beside it.
const MEASURE = `async (invoke, makeSource) => {
  const ping = () => invoke('plugin:app|name');
  for (let i = 0; i < 20; i++) await ping();
  const idle = [];
  for (let s = 0; s < 10; s++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await ping();
    idle.push((performance.now() - start) / 20);
  }
  const [name, args, headers] = eval('(' + makeSource + ')')();
  let done = false;
  const start = performance.now();
  const answer = invoke(name, args, headers ? { headers } : undefined).then(
    () => 'answered',
    (error) => String(error).slice(0, 80),
  ).finally(() => (done = true));
  let worst = 0;
  while (!done) {
    const sent = performance.now();
    await ping();
    worst = Math.max(worst, performance.now() - sent);
  }
  return { idle: idle.sort((a, b) => a - b)[5], worst, total: performance.now() - start, answer: await answer };
}`;

async function programRound(binary) {
  process.env.LB_BINARY = binary;
  const app = await startApp();
  const out = {};
  try {
    // The old program takes seconds over some cases.
    await fetch(`http://127.0.0.1:${app.port}/session/${app.sessionId}/timeouts`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ script: 110000 }),
    });
    for (const [what, source] of Object.entries(CASES)) {
      out[what] = await app.executeAsync(
        // eslint-disable-next-line no-eval
        async (measure, source) => eval(`(${measure})`)(window.__HOST_INTERNALS__.invoke, source),
        MEASURE,
        source,
      );
    }
  } finally {
    await app.stop();
  }
  return out;
}

// The same page script in the bare probe, whose commands are plain POSTs
// read whole on its main thread and answered at once.
async function probeRound() {
  const script = path.join(work, 'script.js');
  writeFileSync(
    script,
    `const invoke = (name, args, options) => {
       const bytes = args instanceof Uint8Array;
       const headers = { 'content-type': bytes ? 'application/octet-stream' : 'application/json', ...(options?.headers ?? {}) };
       return fetch('probe://localhost/' + encodeURIComponent(name), { method: 'POST', headers, body: bytes ? args : JSON.stringify(args ?? {}) })
         .then((r) => r.text());
     };
     const cases = ${JSON.stringify(CASES)};
     const out = {};
     for (const [what, source] of Object.entries(cases)) out[what] = await (${MEASURE})(invoke, source);
     await fetch('probe://localhost/done', { method: 'POST', body: JSON.stringify(out) });`,
  );
  return runProbe(probe, [script], { timeoutMs: 600000 });
}

const work = mkdtempSync(path.join(tmpdir(), 'lb-stall-probe-'));
const probe = path.join(work, 'json_probe');
buildProbe(path.join(here, 'json_probe.c'), probe);

const kinds = [...programs, ['bare probe', null]];
const results = Object.fromEntries(kinds.map(([name]) => [name, {}]));
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...kinds].reverse() : kinds;
    for (const [name, binary] of order) {
      const out = binary ? await programRound(binary) : await probeRound();
      for (const [what, r] of Object.entries(out)) {
        console.error(`${name}, round ${round + 1}: ${what}: stall ${r.worst.toFixed(0)} ms, idle ping ${r.idle.toFixed(2)} ms`);
        (results[name][what] ??= []).push(r);
      }
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

for (const [name, binary] of kinds) {
  console.log(binary ? `${name} (${binary}):` : `${name} (WebKitGTK alone, bench/bridge/json_probe.c):`);
  for (const [what, runs] of Object.entries(results[name])) {
    const idle = stats(runs.map((r) => r.idle)).median;
    const worst = stats(runs.map((r) => r.worst)).median;
    const total = stats(runs.map((r) => r.total)).median;
    console.log(
      `  ${what}: stall ${worst.toFixed(0)} ms = ${(worst / idle).toFixed(0)} x the idle ping (${idle.toFixed(2)} ms); ` +
        `command ${total.toFixed(0)} ms; answer: ${runs[0].answer}`,
    );
  }
}
