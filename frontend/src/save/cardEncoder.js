// Encodes the card off the page's thread. The page reads the canvas's pixels
// in strips, a few in each short task (a whole 4K bitmap at once holds the
// page's thread for hundreds of milliseconds here), and sends them to a
// worker that encodes them (see encodeImage.js). The worker's code is inlined
// into the page's script and started from a Blob URL, so the page keeps to
// its five files.
import { drawingCount } from '../drawing/drawCard.js';
import EncodeWorker from './encodeWorker.js?worker&inline';

// About 1 MB of pixels per strip, and the time the page's thread may spend
// reading strips before it answers input and draws a frame.
const STRIP_PIXELS = 1 << 18;
const TASK_MS = 16;

// Idle workers are kept for the next save: a worker that has encoded WebP
// keeps the WebP encoder loaded.
const idle = [];
const KEEP_IDLE = 2;

export class EncodingCancelled extends Error {
  constructor() {
    super('The encoding was no longer needed.');
    this.name = 'EncodingCancelled';
  }
}

// The card was drawn anew while its bitmap was being copied.
export class CardChanged extends Error {
  constructor() {
    super('The card changed while it was being read.');
    this.name = 'CardChanged';
  }
}

// Resolves in a task of its own, so that input, timers and frames come
// between two strips. Unlike a timer, not slowed down when repeated.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Whether the canvas has a bitmap: one the web view could not allocate reads
// as transparent pixels, but draws nothing. Drawing one pixel of it over two
// different colours tells, without copying the card.
function holdsImage(canvas) {
  const pixelOver = (colour) => {
    const probe = canvas.ownerDocument.createElement('canvas');
    probe.width = 1;
    probe.height = 1;
    const context = probe.getContext('2d');
    context.fillStyle = colour;
    context.fillRect(0, 0, 1, 1);
    context.globalCompositeOperation = 'copy';
    context.drawImage(canvas, 0, 0, 1, 1, 0, 0, 1, 1);
    return context.getImageData(0, 0, 1, 1).data.join();
  };
  return pixelOver('#f00') === pixelOver('#0f0');
}

// A worker for one encoding: `done` settles with its answer.
function hireWorker(job) {
  const worker = idle.pop() ?? new EncodeWorker();
  let settle;
  const done = new Promise((resolve, reject) => {
    settle = (error, bytes) => {
      worker.onmessage = null;
      worker.onerror = null;
      job.stop = null;
      if (error) reject(error);
      else resolve(bytes);
    };
  });
  worker.onmessage = ({ data }) => {
    if (!data.error) {
      if (idle.length < KEEP_IDLE) idle.push(worker);
      else worker.terminate();
      return settle(null, data.bytes);
    }
    const error = new Error(data.error.message);
    error.name = data.error.name;
    worker.terminate();
    settle(error);
  };
  worker.onerror = (event) => {
    worker.terminate();
    settle(new Error(`The encoder stopped: ${event.message ?? 'no reason given'}`));
  };
  job.stop = () => {
    worker.terminate();
    settle(new EncodingCancelled());
  };
  // Unhandled only if the job ends first; the job's own promise reports it.
  done.catch(() => {});
  return { worker, done };
}

async function encodeOffThread(canvas, type, job) {
  const { width, height } = canvas;
  // A canvas without pixels makes an empty file (it has no bitmap to copy).
  if (width * height === 0) return new ArrayBuffer(0);
  if (!holdsImage(canvas)) {
    // A canvas too large for the web view keeps its size but holds no bitmap;
    // an empty file written over the user's would wipe it.
    throw new Error(`The ${width}×${height} card could not be encoded: the canvas holds no image of that size.`);
  }
  const context = canvas.getContext('2d');
  const drawing = drawingCount(canvas);
  const rows = Math.max(1, Math.floor(STRIP_PIXELS / width));
  const { worker, done } = hireWorker(job);
  worker.postMessage({ begin: { width, height, type } });
  let taskStart = -Infinity;
  for (let y = 0; y < height; y += rows) {
    // Strips are read for up to TASK_MS in one task: a new task for each
    // would wait behind every frame drawn meanwhile.
    if (performance.now() - taskStart >= TASK_MS) {
      await nextTask();
      taskStart = performance.now();
    }
    if (job.cancelled) throw new EncodingCancelled();
    if (drawingCount(canvas) !== drawing) throw new CardChanged();
    const strip = context.getImageData(0, y, width, Math.min(rows, height - y)).data.buffer;
    worker.postMessage({ strip, y }, [strip]);
  }
  worker.postMessage({ encode: true });
  const bytes = await done;
  if (bytes.byteLength === 0) throw new Error(`The ${width}×${height} card could not be encoded.`);
  return bytes;
}

/**
 * Starts encoding the card that `canvas` holds now as `type` ("image/png" or
 * "image/webp"). Returns { type, promise, cancel }: the promise resolves to
 * the file's bytes as an ArrayBuffer, or rejects with CardChanged when the
 * card is drawn anew before its bitmap has been copied; cancel() ends it.
 * Throws at once when there is no canvas.
 */
export function encodeCard(canvas, type) {
  if (!canvas) throw new TypeError('There is no canvas to encode.');
  const job = { type, stop: null, cancelled: false };
  job.promise = encodeOffThread(canvas, type, job).finally(() => job.stop?.());
  job.cancel = () => {
    job.cancelled = true;
    job.stop?.();
  };
  return job;
}
