// The worker of webp_soak.mjs: the page's WebP encoder (webpEncoder.js, as
// the page's own worker holds it) encodes cards one after another, and after
// each it reports the module's memory and the heap in use. The package's
// encoder as the page used it before, one instance of its own, encodes the
// same pixels now and then: the bytes to match and the time to compare with.
import plainEncoderFactory from '@jsquash/webp/codec/enc/webp_enc.js';
import simdEncoderFactory from '@jsquash/webp/codec/enc/webp_enc_simd.js';
import { defaultOptions } from '@jsquash/webp/meta.js';
import { simd } from 'wasm-feature-detect';

import { encodeRgbaAsWebp, webpEncoderInUse } from '../../frontend/src/save/webpEncoder.js';
import { memoryBytes } from '../../frontend/src/save/wasmHeap.js';
import { photoPixels } from '../../frontend/tests/support/photoPixels.js';
import { heapInUse, squeezeHeap } from '../../frontend/tests/support/wasmHeap.js';

const cards = new Map();
function card(width, height) {
  const key = `${width}x${height}`;
  if (!cards.has(key)) cards.set(key, photoPixels(width, height, { clearColumns: 40 }));
  return cards.get(key);
}

let bare;
const instances = new WeakMap();
let instanceCount = 0;

async function digest(bytes) {
  const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...hash.subarray(0, 12)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// One step: { width, height, baseline, squeeze }.
async function step({ width, height, baseline, squeeze }) {
  const rgba = card(width, height);
  if (squeeze && webpEncoderInUse()) squeezeHeap(webpEncoderInUse(), 64 << 10);
  const start = performance.now();
  const bytes = await encodeRgbaAsWebp(rgba, width, height);
  const ms = performance.now() - start;
  const module = webpEncoderInUse();
  if (module && !instances.has(module)) instances.set(module, ++instanceCount);
  const out = {
    ms,
    size: bytes.length,
    sha: await digest(bytes),
    memory: module ? memoryBytes(module) : 0,
    heap: module ? heapInUse(module) : 0,
    instance: module ? instances.get(module) : 0,
  };
  if (baseline) {
    bare ??= await ((await simd()) ? simdEncoderFactory : plainEncoderFactory)({ noInitialRun: true });
    const bareStart = performance.now();
    const bareBytes = new Uint8Array(bare.encode(rgba, width, height, { ...defaultOptions }));
    out.bareMs = performance.now() - bareStart;
    out.bareSha = await digest(bareBytes);
  }
  return out;
}

self.onmessage = async ({ data }) => {
  try {
    self.postMessage({ ok: true, result: await step(data) });
  } catch (error) {
    self.postMessage({ ok: false, error: `${error?.name ?? 'Error'}: ${error?.message ?? error}` });
  }
};
