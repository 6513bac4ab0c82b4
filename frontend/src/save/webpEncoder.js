// WebP from the card's pixels, for web views whose canvas cannot encode WebP
// (asked for it, they answer PNG). Runs in the encoding worker; the encoder
// is libwebp built for WebAssembly, bundled into the worker's script.
import plainEncoderFactory from '@jsquash/webp/codec/enc/webp_enc.js';
import simdEncoderFactory from '@jsquash/webp/codec/enc/webp_enc_simd.js';
import { defaultOptions } from '@jsquash/webp/meta.js';
import { simd } from 'wasm-feature-detect';

let encoderModule;

// The SIMD build encodes a 4K card about 1.6 times as fast, to the same
// bytes. A web view without WebAssembly SIMD (WebKit with its JIT switched
// off, say) still has the plain build: both go into the script.
function loadEncoder() {
  encoderModule ??= simd()
    .then((present) => (present ? simdEncoderFactory : plainEncoderFactory)({ noInitialRun: true }))
    .catch((error) => {
      encoderModule = undefined;
      throw error;
    });
  return encoderModule;
}

// The card's pixels as WebP bytes, with the encoder's default quality;
// transparent areas stay transparent.
export async function encodeRgbaAsWebp(rgba, width, height) {
  // The encoder trusts the size; a short buffer would be read past its end.
  if (rgba.length !== width * height * 4) {
    throw new RangeError(`${rgba.length} bytes are no ${width}×${height} RGBA image.`);
  }
  const encoder = await loadEncoder();
  const encoded = encoder.encode(rgba, width, height, { ...defaultOptions });
  if (!encoded) throw new Error(`The WebP encoder failed on a ${width}×${height} image.`);
  return new Uint8Array(encoded);
}
