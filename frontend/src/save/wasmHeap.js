// The WebP encoder module's heap, reached through the exports of the
// package's build, which go by short names there: x is the memory, z malloc
// and A free (the same in both builds).
export function heapOf(module) {
  const { x: memory, z: malloc, A: free } = module.asm;
  return { memory, malloc, free };
}

/** The size of the module's memory in bytes; WebAssembly memory never shrinks. */
export function memoryBytes(module) {
  return heapOf(module).memory.buffer.byteLength;
}

/**
 * Whether the module's malloc can give a block of `bytes` now, growing the
 * memory if it must. The package's glue copies a card's pixels into such a
 * block before it encodes them and does not look at what malloc answered:
 * without a block it writes them from address 0 on, over the module's own
 * data, and the module traps or, worse, runs on.
 */
export function canAllocate(module, bytes) {
  const { malloc, free } = heapOf(module);
  const block = malloc(bytes);
  if (!block) return false;
  free(block);
  return true;
}
