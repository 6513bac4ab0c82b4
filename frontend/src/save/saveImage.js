import { drawingCount } from '../drawing/drawCard.js';
import { dialogSave } from '../host/dialog.js';
import { fsWriteFile } from '../host/fs.js';
import { CardChanged, encodeCard } from './cardEncoder.js';

export const SAVE_FILTERS = [
  { name: 'PNG Image', extensions: ['png'] },
  { name: 'WebP Image', extensions: ['webp'] },
];

// Lower case only, at the very end: "card.WEBP" is saved as PNG.
export function imageTypeFor(path) {
  return path.endsWith('.webp') ? 'image/webp' : 'image/png';
}

// With cores to spare both types are encoded while the dialog is open;
// otherwise only PNG, the answer without ".webp".
function typesToStart() {
  const cores = globalThis.navigator?.hardwareConcurrency ?? 1;
  return cores >= 4 ? ['image/png', 'image/webp'] : ['image/png'];
}

// Encodings of the card as it is at the click, started before the dialog
// opens: the user's time in the dialog is spent encoding.
function startAtClick(canvas) {
  try {
    const drawing = drawingCount(canvas);
    const jobs = typesToStart().map((type) => encodeCard(canvas, type));
    // Judged only when the answer comes; until then a failure is no error.
    for (const job of jobs) job.promise.catch(() => {});
    return { drawing, jobs };
  } catch {
    return { drawing: NaN, jobs: [] };
  }
}

// The card's bytes from `job`, or from a new encoding while the card keeps
// being drawn anew during the copy of its bitmap.
const MAX_ATTEMPTS = 5;
async function encodeLatest(canvas, type, job) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await (job ?? encodeCard(canvas, type)).promise;
    } catch (error) {
      if (!(error instanceof CardChanged) || attempt === MAX_ATTEMPTS) throw error;
      job = null;
    }
  }
}

// The "Save (PNG/WebP)" button: asks for a path and writes the card there,
// as it is when the answer comes. Never fails outward; a failure goes to the
// console.
export async function saveImage(canvas) {
  const early = startAtClick(canvas);
  let used = null;
  try {
    const path = await dialogSave({ filters: SAVE_FILTERS });
    if (!path) return;
    const type = imageTypeFor(path);
    // Every drawing counts: an unchanged count means the card is the one encoded.
    if (early.drawing === drawingCount(canvas)) used = early.jobs.find((job) => job.type === type) ?? null;
    for (const job of early.jobs) if (job !== used) job.cancel();
    await fsWriteFile(path, await encodeLatest(canvas, type, used));
  } catch (error) {
    console.error('Save error:', error);
  } finally {
    for (const job of early.jobs) job.cancel();
  }
}
