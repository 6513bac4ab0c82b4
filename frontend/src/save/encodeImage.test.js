import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./webpEncoder.js', () => ({
  encodeRgbaAsWebp: vi.fn(async (rgba, width, height) => new TextEncoder().encode(`libwebp ${width}x${height} ${rgba.length}`)),
}));

// An engine's OffscreenCanvas: `encodes` lists the types it really encodes and the
// others get PNG; `failsAbove` is the side beyond which it gives nothing for WebP.
function engine({ encodes, failsAbove = Infinity, empty = false }) {
  return class FakeOffscreenCanvas {
    constructor(width, height) {
      Object.assign(this, { width, height });
    }
    getContext() {
      return {
        putImageData: (image) => (this.pixels = image.data),
      };
    }
    async convertToBlob({ type }) {
      if (empty) return new Blob([]);
      if (type === 'image/webp' && Math.max(this.width, this.height) > failsAbove) return new Blob([]);
      const actual = encodes.includes(type) ? type : 'image/png';
      return new Blob([`${actual} ${this.width}x${this.height}`], { type: actual });
    }
  };
}

const text = (buffer) => new TextDecoder().decode(buffer);

let encodeRgba;
let webp;
beforeEach(async () => {
  vi.resetModules();
  ({ encodeRgba } = await import('./encodeImage.js'));
  webp = await import('./webpEncoder.js');
  webp.encodeRgbaAsWebp.mockClear();
});
afterEach(() => vi.unstubAllGlobals());
beforeEach(() => {
  vi.stubGlobal('ImageData', class {
    constructor(data, width, height) {
      Object.assign(this, { data, width, height });
    }
  });
});

describe('encodeRgba', () => {
  const cases = [
    ['PNG by the canvas', { encodes: ['image/png'] }, 'image/png', [40, 20], 'image/png 40x20'],
    ['WebP by a canvas that encodes it', { encodes: ['image/png', 'image/webp'] }, 'image/webp', [40, 20], 'image/webp 40x20'],
    ['WebP by libwebp where the canvas answers PNG', { encodes: ['image/png'] }, 'image/webp', [40, 20], 'libwebp 40x20 3200'],
    ['WebP by libwebp at the limit itself', { encodes: ['image/png'] }, 'image/webp', [16383, 1], 'libwebp 16383x1 65532'],
    ['the canvas\'s answer beyond WebP\'s limit, wide', { encodes: ['image/png'] }, 'image/webp', [20000, 100], 'image/png 20000x100'],
    ['the canvas\'s answer beyond WebP\'s limit, high', { encodes: ['image/png'] }, 'image/webp', [100, 16384], 'image/png 100x16384'],
    ['PNG where a WebP canvas fails beyond the limit', { encodes: ['image/png', 'image/webp'], failsAbove: 16383 }, 'image/webp', [20000, 100], 'image/png 20000x100'],
    ['nothing from a canvas that holds no image', { encodes: ['image/png'], empty: true }, 'image/png', [40, 20], ''],
  ];
  for (const [name, behaviour, type, [width, height], expected] of cases) {
    it(`gives ${name}`, async () => {
      vi.stubGlobal('OffscreenCanvas', engine(behaviour));
      const bytes = await encodeRgba(new Uint8ClampedArray(width * height * 4), width, height, type);
      expect(bytes).toBeInstanceOf(ArrayBuffer);
      expect(text(bytes)).toBe(expected);
      expect(webp.encodeRgbaAsWebp).toHaveBeenCalledTimes(expected.startsWith('libwebp') ? 1 : 0);
    });
  }

  it('hands a failure of libwebp to the caller', async () => {
    vi.stubGlobal('OffscreenCanvas', engine({ encodes: ['image/png'] }));
    webp.encodeRgbaAsWebp.mockRejectedValueOnce(new Error('out of memory'));
    await expect(encodeRgba(new Uint8ClampedArray(64), 4, 4, 'image/webp')).rejects.toThrow('out of memory');
  });
});
