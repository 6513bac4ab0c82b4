// WebP from the card's pixels, for web views whose canvas cannot encode WebP
// (asked for it, they answer PNG). Runs in the encoding worker; the encoder
// is libwebp built for WebAssembly, bundled into the worker's script.
import plainEncoderFactory from '@jsquash/webp/codec/enc/webp_enc.js';
import simdEncoderFactory from '@jsquash/webp/codec/enc/webp_enc_simd.js';
import { defaultOptions } from '@jsquash/webp/meta.js';
import { simd } from 'wasm-feature-detect';
import { canAllocate, memoryBytes } from './wasmHeap.js';

// An instance whose memory has grown past this is let go after its card:
// WebAssembly memory never shrinks, and a worker would keep the largest
// card's memory for good. A 3840×2160 card takes about 100 MiB, 200 MiB
// where part of it is transparent.
const KEEP_MEMORY_BYTES = 256 << 20;

let loading;
let inUse = null;

// The SIMD build encodes a 4K card about 1.6 times as fast, to the same
// bytes. A web view without WebAssembly SIMD (WebKit with its JIT switched
// off, say) still has the plain build: both go into the script.
function loadEncoder() {
  loading ??= simd()
    .then((present) => (present ? simdEncoderFactory : plainEncoderFactory)({ noInitialRun: true }))
    .then((module) => (inUse = module))
    .catch((error) => {
      loading = undefined;
      throw error;
    });
  return loading;
}

function letGo(module) {
  if (inUse !== module) return;
  inUse = null;
  loading = undefined;
}

/** The encoder instance that the next card goes to, once one is loaded; null before. */
export function webpEncoderInUse() {
  return inUse;
}

// One encode on `module`: the bytes, or null where it failed. A module that
// failed is let go, since a trap leaves its heap as it was mid-encode.
function encodeOn(module, rgba, width, height) {
  let encoded = null;
  let failure = null;
  try {
    // The glue's copy of the pixels: their length, the pixels and a zero.
    if (canAllocate(module, rgba.length + 5)) encoded = module.encode(rgba, width, height, { ...defaultOptions });
    else failure = new RangeError('its memory has no room for the pixels');
  } catch (error) {
    failure = error;
  }
  // Copied before the module can go: the encoder's answer may be a view of its memory.
  const bytes = encoded ? new Uint8Array(encoded) : null;
  if (!bytes || memoryBytes(module) > KEEP_MEMORY_BYTES) letGo(module);
  return { bytes, failure };
}

// The card's pixels as WebP bytes, with the encoder's default quality;
// transparent areas stay transparent. Where an instance fails (its heap full
// or its memory refused more room, a trap), a fresh one encodes the card once
// more; the bytes are the same.
export async function encodeRgbaAsWebp(rgba, width, height) {
  // The encoder trusts the size; a short buffer would be read past its end.
  if (rgba.length !== width * height * 4) {
    throw new RangeError(`${rgba.length} bytes are no ${width}×${height} RGBA image.`);
  }
  let outcome;
  for (let attempt = 0; attempt < 2; attempt++) {
    outcome = encodeOn(await loadEncoder(), rgba, width, height);
    if (outcome.bytes) return outcome.bytes;
  }
  const reason = outcome.failure ? `: ${outcome.failure.message ?? outcome.failure}` : '';
  throw new Error(`The WebP encoder failed on a ${width}×${height} image, on a fresh instance too${reason}.`);
}
