// A made-up photo as RGBA pixels: colour gradients with a fine grain, as a
// camera's picture would have, and a band of `clearColumns` transparent
// columns at the left. Clamped as a canvas clamps. Self-contained, so that
// its source can run in a page too.
export function photoPixels(width, height, { wave = 300, clearColumns = 0 } = {}) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  let seed = 7;
  for (let y = 0, i = 0; y < height; y++) {
    for (let x = 0; x < width; x++, i += 4) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const grain = (seed >>> 28) - 8;
      rgba[i] = (x * 255) / width + grain;
      rgba[i + 1] = (y * 255) / height + grain;
      rgba[i + 2] = 128 + 100 * Math.sin((x + y) / wave) + grain;
      rgba[i + 3] = x < clearColumns ? 0 : 255;
    }
  }
  return rgba;
}
