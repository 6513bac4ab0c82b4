import { heapOf } from '../../src/save/wasmHeap.js';

// Free blocks smaller than this count as in use; sizes are found to within STEP.
const SMALLEST = 1 << 16;
const STEP = 8;

// The largest block up to `limit` bytes that malloc gives without growing the
// memory, or 0.
function largestBlock(malloc, free, limit) {
  let low = SMALLEST;
  let high = limit;
  let best = 0;
  while (low <= high) {
    const size = low + Math.floor((high - low) / 2 / STEP) * STEP;
    const block = malloc(size);
    if (block) {
      free(block);
      best = size;
      low = size + STEP;
    } else {
      high = size - STEP;
    }
  }
  return best;
}

/**
 * The bytes of the encoder module's heap in use between two encodes: its
 * memory less the blocks that malloc can hand out without growing it. The
 * memory is kept from growing while it looks, and every block is given back.
 */
export function heapInUse(module) {
  const { memory, malloc, free } = heapOf(module);
  memory.grow = () => {
    throw new RangeError('The memory does not grow while its heap is measured.');
  };
  const blocks = [];
  let freeBytes = 0;
  try {
    for (let limit = memory.buffer.byteLength; ; ) {
      const size = largestBlock(malloc, free, limit);
      if (!size) break;
      blocks.push(malloc(size));
      freeBytes += size;
      limit = size;
    }
  } finally {
    for (const block of blocks) free(block);
    delete memory.grow;
  }
  return memory.buffer.byteLength - freeBytes;
}

/**
 * Leaves the encoder module's heap with one free block of about `bytes` and
 * a memory that cannot grow, as when the engine refuses more memory.
 */
export function squeezeHeap(module, bytes) {
  const { memory, malloc, free } = heapOf(module);
  memory.grow = () => {
    throw new RangeError('The engine gives this memory no more room.');
  };
  const largest = largestBlock(malloc, free, memory.buffer.byteLength);
  if (largest > bytes && !malloc(largest - bytes)) throw new Error(`The heap kept no block of ${largest - bytes} bytes.`);
}
