// Encodes the card's pixels as a file, in a worker: PNG by the web view's own
// canvas encoder, WebP by it where it has one and by libwebp otherwise.
import { encodeRgbaAsWebp } from './webpEncoder.js';

// WebP holds at most 16383 pixels a side.
export const WEBP_MAX_SIDE = 16383;

let canvasWebp;
// Whether this engine's canvas really encodes WebP; some answer PNG instead.
function canvasEncodesWebp() {
  canvasWebp ??= new OffscreenCanvas(1, 1)
    .convertToBlob({ type: 'image/webp' })
    .then((blob) => blob.type === 'image/webp', () => false);
  return canvasWebp;
}

function canvasOf(rgba, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
  return canvas;
}

async function ownBytes(canvas, type) {
  const blob = await canvas.convertToBlob({ type }).catch(() => null);
  return blob && blob.size > 0 ? blob.arrayBuffer() : null;
}

/** The canvas's picture as PNG bytes, an ArrayBuffer; empty when it encodes nothing. */
export async function encodeCanvasAsPng(canvas) {
  return (await ownBytes(canvas, 'image/png')) ?? new ArrayBuffer(0);
}

/**
 * The card's pixels (`rgba`, a Uint8ClampedArray of width × height RGBA
 * values, as getImageData gives them) as the file's bytes, an ArrayBuffer;
 * empty when the canvas encodes nothing.
 */
export async function encodeRgba(rgba, width, height, type) {
  if (type !== 'image/webp') return encodeCanvasAsPng(canvasOf(rgba, width, height));
  if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE) {
    // Beyond WebP's limit the card is written as the canvas encodes it, as on
    // a web view without WebP; where the canvas gives nothing, as PNG.
    const canvas = canvasOf(rgba, width, height);
    return (await ownBytes(canvas, type)) ?? (await ownBytes(canvas, 'image/png')) ?? new ArrayBuffer(0);
  }
  if (await canvasEncodesWebp()) {
    const own = await ownBytes(canvasOf(rgba, width, height), type);
    if (own) return own;
  }
  const encoded = await encodeRgbaAsWebp(rgba, width, height);
  return encoded.byteLength === encoded.buffer.byteLength ? encoded.buffer : encoded.slice().buffer;
}
