// A soak of the page's WebP encoder in the program's web view (WebKitGTK,
// the real program driven through WebKitWebDriver): 1,000 encodes of
// 1200×630 and 3840×2160 photo-like cards in one worker, as the page's
// worker encodes them, watching after each encode the module's memory
// (memory.buffer.byteLength) and the heap in use in it.
//
//   LB_BINARY=build/lumetta-brevox xvfb-run -a -s "-screen 0 3000x2400x24" node bench/page/webp_soak.mjs \
//     [--encodes 1000] [--large-every 2] [--squeeze-every N]
//
// --large-every K makes every K-th card the 3840×2160 one (2: every other).
// --squeeze-every N leaves the instance's heap full with a memory that
// cannot grow before every N-th card, as when the engine refuses it more
// room: the encoder must go on with a fresh instance.
// It passes (exit 0) when every encode gave the bytes of the first of its
// size, which are those of the package's encoder as the page used it before
// (an instance of its own, every 25th card of each size, also the time to
// compare with), and each instance's memory and heap in use stayed what they
// were once it had had a card of each size.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { untilTrue } from '../../tests/e2e/waiting.mjs';
import { startApp } from '../../tests/e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
process.env.LB_BINARY ??= join(process.env.LB_BUILD_DIR ?? join(root, 'build'), 'lumetta-brevox');
// The page's own Vite, from its packages.
const { build } = await import(pathToFileURL(createRequire(join(root, 'frontend/package.json')).resolve('vite')));

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const ENCODES = option('encodes', 1000);
const LARGE_EVERY = option('large-every', 2);
const SQUEEZE_EVERY = option('squeeze-every', 0);
const SIZES = { small: [1200, 630], large: [3840, 2160] };
const BASELINE_EVERY = 25;

// The worker as one module, the encoder's WebAssembly inlined as the page's
// build inlines it.
async function workerSource() {
  const output = await build({
    configFile: false,
    logLevel: 'warn',
    root: join(root, 'frontend'),
    // The worker's own imports of the page's packages, from the page's folder.
    resolve: { alias: [{ find: /^(@jsquash\/webp|wasm-feature-detect)(.*)$/, replacement: join(root, 'frontend/node_modules/$1$2') }] },
    build: {
      write: false,
      minify: false,
      assetsInlineLimit: () => true,
      lib: { entry: join(here, 'webp_soak_worker.js'), formats: ['es'], fileName: 'webp_soak_worker' },
    },
  });
  return [output].flat()[0].output.find((file) => file.type === 'chunk').code;
}

function plan() {
  const seen = { small: 0, large: 0 };
  return Array.from({ length: ENCODES }, (_, i) => {
    const size = i % LARGE_EVERY === LARGE_EVERY - 1 ? 'large' : 'small';
    const [width, height] = SIZES[size];
    return {
      size,
      width,
      height,
      baseline: seen[size]++ % BASELINE_EVERY === 0,
      squeeze: SQUEEZE_EVERY > 0 && i % SQUEEZE_EVERY === SQUEEZE_EVERY - 1,
    };
  });
}

// Runs in the web view: the worker takes the steps one by one; the results
// are kept in the page and fetched as they come.
function startInPage(source, steps) {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url, { type: 'module' });
  const soak = (window.__webpSoak = { results: [], error: null, done: false });
  const ask = (step) =>
    new Promise((answer, fail) => {
      worker.onmessage = ({ data }) => (data.ok ? answer(data.result) : fail(new Error(data.error)));
      worker.onerror = (event) => fail(new Error(`the worker stopped: ${event.message}`));
      worker.postMessage(step);
    });
  (async () => {
    for (const step of steps) soak.results.push(await ask(step));
  })()
    .catch((error) => (soak.error = String(error?.message ?? error)))
    .finally(() => {
      soak.done = true;
      worker.terminate();
    });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(2)} MiB`;

async function soakInWebKit(source, steps) {
  const app = await startApp();
  const results = [];
  try {
    await app.execute(startInPage, source, steps);
    let lastReport = 0;
    // Each card a few minutes at most, even on a busy machine.
    const state = await untilTrue('the soak in the web view', (ENCODES + 10) * 120000, async () => {
      const now = await app.execute(() => {
        const soak = window.__webpSoak;
        return { fresh: soak.results.splice(0), error: soak.error, done: soak.done };
      });
      results.push(...now.fresh);
      if (results.length - lastReport >= 100 || now.done) {
        lastReport = results.length;
        const last = results.at(-1);
        if (last) console.log(`  ${results.length} encodes: memory ${mib(last.memory)}, heap in use ${last.heap} bytes, instance ${last.instance}`);
      }
      return now.done && now;
    }, 2000);
    return { results, error: state.error };
  } finally {
    await app.stop();
  }
}

// Memory and heap once an instance has had two cards of each size (the first
// of a size leaves a few bytes for good): what later encodes on it are held to.
function settledPerInstance(steps, results) {
  const sizes = new Set(steps.map((step) => step.size)).size;
  const byInstance = new Map();
  results.forEach((result, i) => {
    const entry = byInstance.get(result.instance) ?? { seen: new Map(), memory: [], heap: new Map() };
    byInstance.set(result.instance, entry);
    const { size } = steps[i];
    entry.seen.set(size, (entry.seen.get(size) ?? 0) + 1);
    if (entry.seen.size < sizes || [...entry.seen.values()].some((count) => count < 2)) return;
    entry.memory.push(result.memory);
    const heaps = entry.heap.get(size) ?? [];
    entry.heap.set(size, heaps);
    heaps.push(result.heap);
  });
  return byInstance;
}

async function main() {
  const steps = plan();
  const source = await workerSource();
  const loadBefore = loadavg()[0];
  const started = Date.now();
  const { results, error } = await soakInWebKit(source, steps);
  const minutes = (Date.now() - started) / 60000;
  const loadAfter = loadavg()[0];
  const cores = Number(execFileSync('nproc', { encoding: 'utf8' }).trim());
  console.log(
    `${results.length} of ${ENCODES} WebP encodes in the program's web view in ${minutes.toFixed(1)} min, every ${LARGE_EVERY === 1 ? '' : `${LARGE_EVERY}. `}card 3840×2160, the others 1200×630` +
      `${SQUEEZE_EVERY ? `, the heap left full before every ${SQUEEZE_EVERY}. card` : ''}; load average ${loadBefore.toFixed(1)} before, ${loadAfter.toFixed(1)} after, ${cores} cores`,
  );
  const faults = [];
  if (error) faults.push(`encode ${results.length + 1} failed: ${error}`);

  for (const size of Object.keys(SIZES)) {
    const mine = results.map((result, i) => ({ result, step: steps[i] })).filter(({ step }) => step.size === size);
    if (!mine.length) continue;
    const shas = new Set(mine.map(({ result }) => result.sha));
    const bare = mine.filter(({ result }) => result.bareSha);
    const sameAsBare = bare.every(({ result }) => result.bareSha === mine[0].result.sha);
    if (shas.size !== 1) faults.push(`${size} cards gave ${shas.size} different outputs`);
    if (!sameAsBare) faults.push(`${size} cards differ from the package encoder's bytes`);
    const times = mine.map(({ result }) => result.ms);
    const tenth = Math.max(1, Math.floor(times.length / 10));
    const early = median(times.slice(0, tenth));
    const late = median(times.slice(-tenth));
    const paired = median(bare.map(({ result }) => result.ms / result.bareMs));
    console.log(
      `  ${SIZES[size].join('×')}: ${mine.length} encodes, ${mine[0].result.size} bytes, ${shas.size === 1 ? 'the same bytes every time' : 'DIFFERENT bytes'}` +
        `, ${sameAsBare ? 'equal to' : 'NOT equal to'} the package encoder's (${bare.length} compared); ` +
        `median ${early.toFixed(0)} ms in the first tenth, ${late.toFixed(0)} ms in the last (ratio ${(late / early).toFixed(2)}); ` +
        `against the package encoder on the same pixels ${paired.toFixed(2)}`,
    );
  }

  const instances = settledPerInstance(steps, results);
  for (const [instance, { memory, heap }] of instances) {
    if (!memory.length) {
      console.log(`  instance ${instance}: too few encodes to settle`);
      continue;
    }
    const heapFlat = [...heap.values()].every((values) => Math.min(...values) === Math.max(...values));
    const memoryFlat = Math.min(...memory) === Math.max(...memory);
    if (!memoryFlat) faults.push(`instance ${instance}: memory went from ${mib(memory[0])} to ${mib(Math.max(...memory))}`);
    if (!heapFlat) faults.push(`instance ${instance}: the heap in use changed between cards of one size`);
    const heaps = [...heap.entries()].map(([size, values]) => `${values[0]} → ${values.at(-1)} bytes after ${size} cards`).join(', ');
    console.log(
      `  instance ${instance}: ${memory.length} encodes once settled; memory ${mib(memory[0])} → ${mib(memory.at(-1))} (max/first ${(Math.max(...memory) / memory[0]).toFixed(3)}); heap in use ${heaps}`,
    );
  }
  if (SQUEEZE_EVERY) {
    const expected = 1 + steps.slice(0, results.length).filter((step) => step.squeeze).length;
    if (instances.size !== expected) faults.push(`${instances.size} instances where ${expected} were expected`);
  } else if (instances.size !== 1) {
    faults.push(`${instances.size} instances where one was expected`);
  }

  const summary = { encodes: results.length, instances: instances.size, loadBefore, loadAfter, faults };
  console.log(JSON.stringify(summary));
  if (faults.length) {
    console.log(`FAILED: ${faults.join('; ')}`);
    process.exitCode = 1;
  } else {
    console.log('passed: the module\'s memory and heap stayed flat');
  }
}

await main();
