// The encoding worker: puts the card together from the strips of its pixels
// that the page sends, then encodes it, off the page's thread. The page
// builds it into its own script (see cardEncoder.js).
import { encodeCanvasAsPng, encodeRgba } from './encodeImage.js';

let card = null;

// A PNG card is drawn strip by strip as the strips come, so that only the
// encoding is left once the last one is in. A WebP card keeps the pixels
// themselves: libwebp takes them as they are.
function beginCard({ width, height, type }) {
  if (type === 'image/webp') return { width, height, type, rgba: new Uint8ClampedArray(width * height * 4) };
  const canvas = new OffscreenCanvas(width, height);
  return { width, height, type, canvas, context: canvas.getContext('2d') };
}

function addStrip({ strip, y }) {
  const pixels = new Uint8ClampedArray(strip);
  if (card.rgba) card.rgba.set(pixels, y * card.width * 4);
  else card.context.putImageData(new ImageData(pixels, card.width), 0, y);
}

function encode({ rgba, canvas, width, height, type }) {
  return rgba ? encodeRgba(rgba, width, height, type) : encodeCanvasAsPng(canvas);
}

self.onmessage = async ({ data }) => {
  try {
    if (data.begin) {
      card = beginCard(data.begin);
    } else if (data.strip) {
      addStrip(data);
    } else if (data.encode) {
      const finished = card;
      card = null;
      const bytes = await encode(finished);
      self.postMessage({ bytes }, [bytes]);
    }
  } catch (error) {
    card = null;
    // Errors are sent as text: not every engine clones Error objects.
    self.postMessage({ error: { name: error?.name ?? 'Error', message: String(error?.message ?? error) } });
  }
};
