// WebP from the canvas's own pixels, for web views whose canvas cannot encode
// WebP (asked for it, they answer PNG). Loaded only when such a save happens;
// the encoder is libwebp built for WebAssembly, bundled into the page script.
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

// The card as WebP bytes, with the encoder's default quality; transparent
// areas stay transparent. An empty canvas gives no bytes, as its data URL does.
export async function encodeCanvasAsWebp(canvas) {
  const { width, height } = canvas;
  if (!width || !height) return new Uint8Array(0);
  const pixels = canvas.getContext('2d').getImageData(0, 0, width, height);
  return encodeRgbaAsWebp(pixels.data, width, height);
}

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
