// WebP from the card's pixels, for web views whose canvas cannot encode WebP
// (asked for it, they answer PNG). Runs in the encoding worker; the encoder
// is libwebp built for WebAssembly, bundled into the worker's script.
import webpEncoderFactory from '@jsquash/webp/codec/enc/webp_enc.js';
import { defaultOptions } from '@jsquash/webp/meta.js';

let encoderModule;

function loadEncoder() {
  // The plain build rather than the SIMD one: it runs on every WebAssembly
  // engine, and only one copy of the encoder goes into the script.
  encoderModule ??= webpEncoderFactory({ noInitialRun: true }).catch((error) => {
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
