// The page's WebP encoder, libwebp built for WebAssembly, in the package's
// plain build and its SIMD build: the time to encode a 3840×2160 photo-like
// card with the page's options, in the program's web view (WebKitGTK, the
// real program driven through WebKitWebDriver) and in Chromium, against
// native cwebp encoding the same pixels to the same bytes, in the same run.
//
//   LB_BINARY=build/lumetta-brevox xvfb-run -a -s "-screen 0 3000x2400x24" node bench/page/webp_builds.mjs [--rounds N]
//
// Both builds encode the same pixels in turns, so that load on the machine
// falls on both alike; the first encoding of each, which compiles the
// module, is left out and reported on its own. Every figure is a median
// with its spread (min–max).
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { untilTrue } from '../../tests/e2e/waiting.mjs';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { ensureBuilt, launchChromium, serveDist } from '../../frontend/tests/browser/harness.mjs';
import { photoPixels } from '../../frontend/tests/support/photoPixels.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
process.env.LB_BINARY ??= join(process.env.LB_BUILD_DIR ?? join(root, 'build'), 'lumetta-brevox');
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 7;
const WIDTH = 3840;
const HEIGHT = 2160;

const codec = join(dirname(createRequire(join(root, 'frontend/package.json')).resolve('@jsquash/webp/meta.js')), 'codec/enc');
const builds = Object.fromEntries(
  ['plain', 'simd'].map((name) => {
    const base = name === 'plain' ? 'webp_enc' : 'webp_enc_simd';
    return [name, { source: readFileSync(join(codec, `${base}.js`), 'utf8'), wasm: readFileSync(join(codec, `${base}.wasm`)).toString('base64') }];
  }),
);
const { defaultOptions } = await import(join(dirname(codec), '../meta.js'));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}, n=${values.length})`;

// Runs in the web view: loads both builds as the page's worker does (from
// the package's own factory, the WebAssembly handed over as bytes) and
// encodes the card with each in turns. The outcome is kept in the page and
// asked for, since it takes longer than one script may.
function startInPage({ builds, width, height, rounds, options, pixelsSource }) {
  window.__webpBuilds = null;
  const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const base64Of = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  (async () => {
    const rgba = new Function(`${pixelsSource}; return photoPixels(${width}, ${height});`)();
    const hasSimd = WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]));
    const out = { hasSimd, builds: {} };
    const encoders = {};
    for (const [name, { source, wasm }] of Object.entries(builds)) {
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      const factory = (await import(url)).default;
      const start = performance.now();
      try {
        // The file name is never fetched: the bytes are given.
        encoders[name] = await factory({ noInitialRun: true, wasmBinary: bytesOf(wasm).buffer, locateFile: (file) => file });
        out.builds[name] = { loadMs: performance.now() - start, times: [] };
      } catch (error) {
        out.builds[name] = { error: String(error) };
      }
    }
    for (let round = 0; round <= rounds; round++) {
      for (const name of Object.keys(encoders)) {
        const start = performance.now();
        const encoded = encoders[name].encode(rgba, width, height, options);
        const ms = performance.now() - start;
        const result = out.builds[name];
        if (round === 0) {
          result.firstMs = ms;
          result.size = encoded.length;
          result.sha256 = await hex(encoded);
          result.base64 = base64Of(encoded);
        } else {
          result.times.push(ms);
          if ((await hex(encoded)) !== result.sha256) result.unsteady = true;
        }
      }
    }
    window.__webpBuilds = out;
  })().catch((error) => (window.__webpBuilds = { error: String(error?.stack ?? error) }));
}

const pageArgs = {
  builds,
  width: WIDTH,
  height: HEIGHT,
  rounds: ROUNDS,
  options: { ...defaultOptions },
  pixelsSource: photoPixels.toString(),
};

async function inWebKit() {
  const app = await startApp();
  try {
    await app.execute(startInPage, pageArgs);
    return await untilTrue('the WebP builds in WebKitGTK', 30 * 60000, () => app.execute(() => window.__webpBuilds), 500);
  } finally {
    await app.stop();
  }
}

async function inChromium() {
  await ensureBuilt();
  const server = await serveDist();
  const chrome = await launchChromium();
  try {
    const page = await (await chrome.browser.newContext()).newPage();
    await page.goto(`${server.url}/favicon.svg`);
    await page.evaluate(startInPage, pageArgs);
    const handle = await page.waitForFunction(() => window.__webpBuilds, null, { timeout: 30 * 60000, polling: 500 });
    return await handle.jsonValue();
  } finally {
    await chrome.close();
    await server.close();
  }
}

// cwebp with the options of the page's encoder (libwebp's defaults, which
// they are), on the same pixels written as a PAM file.
function cwebpArgs(options) {
  return [
    '-q', String(options.quality), '-m', String(options.method),
    '-sns', String(options.sns_strength), '-f', String(options.filter_strength),
    '-sharpness', String(options.filter_sharpness), options.filter_type ? '-strong' : '-nostrong',
    '-segments', String(options.segments), '-pass', String(options.pass),
    '-alpha_q', String(options.alpha_quality),
  ];
}

function inCwebp(work, rgba) {
  const pam = join(work, 'card.pam');
  const header = `P7\nWIDTH ${WIDTH}\nHEIGHT ${HEIGHT}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
  writeFileSync(pam, Buffer.concat([Buffer.from(header, 'latin1'), Buffer.from(rgba.buffer)]));
  const output = join(work, 'card.webp');
  // The whole process, and the encoding alone as cwebp reports it: reading
  // the file and taking in its pixels are not part of the latter.
  const times = [];
  const encodeTimes = [];
  for (let round = 0; round <= ROUNDS; round++) {
    const start = process.hrtime.bigint();
    const run = spawnSync('cwebp', [...cwebpArgs(defaultOptions), '-v', pam, '-o', output], { encoding: 'utf8' });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (run.status !== 0) throw new Error(`cwebp failed: ${run.stderr}`);
    const encoded = /Time to encode picture: ([\d.]+)s/.exec(run.stderr);
    if (!encoded) throw new Error(`cwebp did not say how long it took: ${run.stderr}`);
    if (round > 0) {
      times.push(ms);
      encodeTimes.push(Number(encoded[1]) * 1000);
    }
  }
  const bytes = readFileSync(output);
  return { times, encodeTimes, size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
}

function checkWebp(work, name, base64) {
  const file = join(work, `${name}.webp`);
  writeFileSync(file, Buffer.from(base64, 'base64'));
  execFileSync('webpinfo', ['-quiet', file]);
  const decoded = join(work, `${name}.pam`);
  execFileSync('dwebp', ['-quiet', '-pam', file, '-o', decoded]);
  return readFileSync(decoded, 'latin1').startsWith(`P7\nWIDTH ${WIDTH}\nHEIGHT ${HEIGHT}\n`);
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'lb-bench-webp-'));
  const loadBefore = loadavg();
  try {
    const native = inCwebp(work, photoPixels(WIDTH, HEIGHT));
    const engines = { 'WebKitGTK (the program)': await inWebKit(), Chromium: await inChromium() };
    const loadAfter = loadavg();
    console.log(`card ${WIDTH}×${HEIGHT}, ${ROUNDS} rounds after a first; load average ${loadBefore[0].toFixed(1)} before, ${loadAfter[0].toFixed(1)} after, ${cores()} cores`);
    console.log(`cwebp (native, one thread): the process ${spread(native.times)}, its encoding ${spread(native.encodeTimes)}; ${native.size} bytes`);
    const summary = { cwebpMs: median(native.times), cwebpEncodeMs: median(native.encodeTimes) };
    const cwebpMs = median(native.encodeTimes);
    for (const [engine, result] of Object.entries(engines)) {
      if (result.error) throw new Error(`${engine}: ${result.error}`);
      const { plain, simd } = result.builds;
      console.log(`${engine}: WebAssembly SIMD ${result.hasSimd ? 'present' : 'missing'}`);
      for (const [name, build] of Object.entries(result.builds)) {
        if (build.error) {
          console.log(`  ${name}: does not load: ${build.error}`);
          continue;
        }
        const valid = checkWebp(work, `${engine.split(' ')[0]}-${name}`, build.base64);
        console.log(
          `  ${name.padEnd(5)} ${spread(build.times)}; first ${build.firstMs.toFixed(0)} ms, load ${build.loadMs.toFixed(0)} ms; ` +
            `${build.size} bytes, ${valid ? 'a valid WebP' : 'NOT a valid WebP'}; ` +
            `${build.sha256 === native.sha256 ? 'the same bytes as cwebp' : 'other bytes than cwebp'}${build.unsteady ? '; UNSTEADY output' : ''}; ` +
            `ratio to cwebp's encoding ${(median(build.times) / cwebpMs).toFixed(2)}`,
        );
      }
      if (plain?.times && simd?.times) {
        const speedUp = median(plain.times) / median(simd.times);
        console.log(`  plain/SIMD ${speedUp.toFixed(2)}; ${plain.sha256 === simd.sha256 ? 'identical output' : 'DIFFERENT output'}`);
        summary[engine] = { plainMs: median(plain.times), simdMs: median(simd.times), speedUp, identical: plain.sha256 === simd.sha256 };
      }
    }
    console.log(JSON.stringify(summary));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function cores() {
  return Number(execFileSync('nproc', { encoding: 'utf8' }).trim());
}

await main();
