// The encoding worker: puts the card together from the strips of its pixels
// that the page sends, then encodes it, off the page's thread. The page
// builds it into its own script (see cardEncoder.js).
import { encodeRgba } from './encodeImage.js';

let card = null;

self.onmessage = async ({ data }) => {
  try {
    if (data.begin) {
      const { width, height } = data.begin;
      card = { width, height, rgba: new Uint8ClampedArray(width * height * 4) };
    } else if (data.strip) {
      card.rgba.set(new Uint8ClampedArray(data.strip), data.y * card.width * 4);
    } else if (data.encode) {
      const { rgba, width, height } = card;
      card = null;
      const bytes = await encodeRgba(rgba, width, height, data.encode);
      self.postMessage({ bytes }, [bytes]);
    }
  } catch (error) {
    card = null;
    // Errors are sent as text: not every engine clones Error objects.
    self.postMessage({ error: { name: error?.name ?? 'Error', message: String(error?.message ?? error) } });
  }
};
