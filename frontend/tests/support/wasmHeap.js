import { heapOf } from '../../src/save/wasmHeap.js';

// Sizes of free blocks are found to within STEP; smaller ones than SMALLEST count as in use.
const SMALLEST = 16;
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

// The bytes that malloc hands out without growing the memory, in blocks
// taken largest first; every block is given back.
function freeBytes(malloc, free, limit) {
  const blocks = [];
  let total = 0;
  try {
    for (;;) {
      const size = largestBlock(malloc, free, limit);
      if (!size) return total;
      blocks.push(malloc(size));
      total += size;
      limit = size;
    }
  } finally {
    for (const block of blocks) free(block);
  }
}

/**
 * The bytes of the encoder module's heap in use between two encodes: its
 * memory less what malloc can hand out without growing it. The memory is
 * kept from growing while it looks. The first look can leave a free block
 * split where the encoder left it whole; the second is the one counted.
 */
export function heapInUse(module) {
  const { memory, malloc, free } = heapOf(module);
  memory.grow = () => {
    throw new RangeError('The memory does not grow while its heap is measured.');
  };
  try {
    freeBytes(malloc, free, memory.buffer.byteLength);
    return memory.buffer.byteLength - freeBytes(malloc, free, memory.buffer.byteLength);
  } finally {
    delete memory.grow;
  }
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
