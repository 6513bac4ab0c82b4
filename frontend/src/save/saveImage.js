import { dialogSave } from '../host/dialog.js';
import { fsWriteFile } from '../host/fs.js';

export const SAVE_FILTERS = [
  { name: 'PNG Image', extensions: ['png'] },
  { name: 'WebP Image', extensions: ['webp'] },
];

// Lower case only, at the very end: "card.WEBP" is saved as PNG.
export function imageTypeFor(path) {
  return path.endsWith('.webp') ? 'image/webp' : 'image/png';
}

function dataUrlType(dataUrl) {
  const header = dataUrl.slice('data:'.length, dataUrl.indexOf(','));
  return header.split(';')[0];
}

function base64ToBytes(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Whether this web view's canvas really encodes `type`, asked once of a
// 1×1 canvas so that a large card is not encoded in vain.
const canvasEncodes = new Map();
function canvasCanEncode(canvas, type) {
  if (!canvasEncodes.has(type)) {
    const probe = canvas.ownerDocument.createElement('canvas');
    probe.width = 1;
    probe.height = 1;
    canvasEncodes.set(type, dataUrlType(probe.toDataURL(type)) === type);
  }
  return canvasEncodes.get(type);
}

async function encodeWebpByHand(canvas) {
  const { encodeCanvasAsWebp } = await import('./webpEncoder.js');
  return encodeCanvasAsWebp(canvas);
}

// WebP holds at most 16383 pixels a side.
export const WEBP_MAX_SIDE = 16383;

// The card's file contents in `type`.
async function encodeCard(canvas, type) {
  // Beyond WebP's limit the card is written as the canvas encodes it, as on a
  // web view without WebP.
  const fitsWebp = canvas.width <= WEBP_MAX_SIDE && canvas.height <= WEBP_MAX_SIDE;
  if (type === 'image/webp' && !fitsWebp) {
    // A canvas that does encode WebP fails there too; PNG is what others give.
    const base64 = canvas.toDataURL(type).split(',')[1] || canvas.toDataURL('image/png').split(',')[1];
    return base64ToBytes(base64 ?? '');
  }
  if (type === 'image/webp' && !canvasCanEncode(canvas, type)) return encodeWebpByHand(canvas);
  const dataUrl = canvas.toDataURL(type);
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  // A canvas may still answer with another type; never write PNG bytes
  // under a WebP name.
  if (base64 && type === 'image/webp' && dataUrlType(dataUrl) !== type) return encodeWebpByHand(canvas);
  return base64ToBytes(base64);
}

// A canvas too large for the web view keeps its size but holds no bitmap,
// and encodes to nothing; written, that would wipe the file.
function checkEncoded(canvas, bytes) {
  const { width, height } = canvas;
  if (bytes.length === 0 && width * height > 0) {
    throw new Error(`The ${width}×${height} card could not be encoded: the canvas holds no image of that size.`);
  }
}

// The "Save (PNG/WebP)" button: asks for a path and writes the card there.
// Never fails outward; a failure goes to the console.
export async function saveImage(canvas) {
  try {
    const path = await dialogSave({ filters: SAVE_FILTERS });
    if (!path) return;
    const bytes = await encodeCard(canvas, imageTypeFor(path));
    checkEncoded(canvas, bytes);
    await fsWriteFile(path, bytes);
  } catch (error) {
    console.error('Save error:', error);
  }
}
