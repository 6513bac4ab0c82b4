import { readFile } from 'node:fs/promises';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import decode, { init as initDecoder } from '@jsquash/webp/decode.js';
import plainEncoderFactory from '@jsquash/webp/codec/enc/webp_enc.js';
import simdEncoderFactory from '@jsquash/webp/codec/enc/webp_enc_simd.js';
import { defaultOptions } from '@jsquash/webp/meta.js';
import { photoPixels } from '../../tests/support/photoPixels.js';
import { heapInUse, squeezeHeap } from '../../tests/support/wasmHeap.js';
import { memoryBytes } from './wasmHeap.js';
import { encodeRgbaAsWebp, webpEncoderInUse } from './webpEncoder.js';

// In the page the encoder's WebAssembly is a data URL inside the script; Node
// fetches no file URLs, so the test serves the package's file.
beforeAll(() => {
  const realFetch = globalThis.fetch;
  vi.stubGlobal('fetch', async (url, init) => {
    const href = String(url);
    if (!href.startsWith('file:')) return realFetch(url, init);
    return new Response(await readFile(new URL(href)), { headers: { 'content-type': 'application/wasm' } });
  });
});
afterAll(() => vi.unstubAllGlobals());

function card(width, height) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    rgba.set([200, 40, 90, i % width < width / 2 ? 255 : 0], i * 4); // right half transparent
  }
  return rgba;
}

describe('the WebP encoder', () => {
  it('makes a real WebP file that keeps the size and the transparency', async () => {
    const bytes = await encodeRgbaAsWebp(card(64, 24), 64, 24);
    const ascii = (from, to) => String.fromCharCode(...bytes.subarray(from, to));
    expect(ascii(0, 4)).toBe('RIFF');
    expect(ascii(8, 12)).toBe('WEBP');
    expect(new DataView(bytes.buffer, bytes.byteOffset).getUint32(4, true)).toBe(bytes.length - 8);

    await initDecoder();
    const image = await decode(bytes.buffer);
    expect([image.width, image.height]).toEqual([64, 24]);
    const alphaAt = (x, y) => image.data[(y * 64 + x) * 4 + 3];
    expect(alphaAt(5, 10)).toBe(255);
    expect(alphaAt(60, 10)).toBe(0);
  });

  it('refuses pixels that do not fit the size', async () => {
    await expect(encodeRgbaAsWebp(new Uint8ClampedArray(8), 64, 64)).rejects.toThrow(RangeError);
  });
});

// The package's own encoder, as the page used it before it kept watch over
// the module's heap: what the page's encodes must still give.
let reference;
async function referenceBytes(rgba, width, height) {
  reference ??= await simdEncoderFactory({ noInitialRun: true });
  return Buffer.from(reference.encode(rgba, width, height, { ...defaultOptions }));
}

describe('the encoder over many encodes', () => {
  it('keeps one instance whose heap and memory stay as they were after the first cards', async () => {
    const cards = [photoPixels(320, 180), photoPixels(640, 360, { clearColumns: 40 })];
    const encodeBoth = async () => {
      await encodeRgbaAsWebp(cards[0], 320, 180);
      await encodeRgbaAsWebp(cards[1], 640, 360);
    };
    // The first card of a size leaves a few bytes in the heap for good.
    await encodeBoth();
    await encodeBoth();
    const instance = webpEncoderInUse();
    const after = () => ({ heap: heapInUse(instance), memory: memoryBytes(instance) });
    const first = after();
    for (let round = 0; round < 8; round++) await encodeBoth();
    expect(webpEncoderInUse()).toBe(instance);
    expect(after()).toEqual(first);
  });

  // The page's encoder has had a card or two when its heap cannot give what
  // the next one needs; a fresh instance then encodes it.
  const SQUEEZES = [
    { name: 'no room left for the pixels themselves', free: () => 64 << 10 },
    { name: 'room for the pixels but not for the encoding', free: (pixels) => pixels + (64 << 10) },
  ];
  for (const { name, free } of SQUEEZES) {
    it(`encodes the card on a fresh instance where its heap has ${name}`, async () => {
      const rgba = photoPixels(640, 360, { clearColumns: 40 });
      await encodeRgbaAsWebp(photoPixels(320, 180), 320, 180);
      const spent = webpEncoderInUse();
      squeezeHeap(spent, free(rgba.length));
      const bytes = await encodeRgbaAsWebp(rgba, 640, 360);
      expect(Buffer.from(bytes).equals(await referenceBytes(rgba, 640, 360))).toBe(true);
      expect(webpEncoderInUse()).not.toBe(spent);
    });
  }

  it('encodes the card once more on a fresh instance where the encoder traps', async () => {
    const rgba = photoPixels(320, 180);
    await encodeRgbaAsWebp(rgba, 320, 180);
    const trapping = webpEncoderInUse();
    trapping.encode = () => {
      throw new WebAssembly.RuntimeError('Out of bounds memory access');
    };
    const bytes = await encodeRgbaAsWebp(rgba, 320, 180);
    expect(Buffer.from(bytes).equals(await referenceBytes(rgba, 320, 180))).toBe(true);
    expect(webpEncoderInUse()).not.toBe(trapping);
  });

  it('says which card failed where a fresh instance fails too, and encodes the next card', async () => {
    await encodeRgbaAsWebp(photoPixels(320, 180), 320, 180);
    // The engine refuses every memory more room: the first instance's
    // memory is full, and the fresh one's cannot grow to take the card.
    squeezeHeap(webpEncoderInUse(), 0);
    const grow = vi.spyOn(WebAssembly.Memory.prototype, 'grow').mockImplementation(() => {
      throw new RangeError('no more memory');
    });
    try {
      await expect(encodeRgbaAsWebp(photoPixels(2400, 1800), 2400, 1800)).rejects.toThrow(/2400×1800/);
    } finally {
      grow.mockRestore();
    }
    const rgba = photoPixels(320, 180);
    const bytes = await encodeRgbaAsWebp(rgba, 320, 180);
    expect(Buffer.from(bytes).equals(await referenceBytes(rgba, 320, 180))).toBe(true);
  });

  it('lets an instance go once its memory has grown past what it keeps between cards', async () => {
    await encodeRgbaAsWebp(photoPixels(320, 180), 320, 180);
    const grown = webpEncoderInUse();
    // As a very large card would have grown it: WebAssembly memory never shrinks.
    grown.asm.x.grow((512 << 20) >> 16);
    await encodeRgbaAsWebp(photoPixels(320, 180), 320, 180);
    expect(webpEncoderInUse()).not.toBe(grown);
    await encodeRgbaAsWebp(photoPixels(320, 180), 320, 180);
    expect(memoryBytes(webpEncoderInUse())).toBeLessThan(64 << 20);
  });
});

describe('the two builds of the encoder', () => {
  it('give the same bytes for the same card', async () => {
    const [plain, simd] = await Promise.all([plainEncoderFactory, simdEncoderFactory].map((make) => make({ noInitialRun: true })));
    // Enough detail for the encoder's SIMD paths to matter.
    const rgba = photoPixels(320, 180, { wave: 30, clearColumns: 20 });
    const bytes = [plain, simd].map((encoder) => encoder.encode(rgba, 320, 180, { ...defaultOptions }));
    expect(bytes[0].length).toBeGreaterThan(1000);
    expect(Buffer.compare(Buffer.from(bytes[0]), Buffer.from(bytes[1]))).toBe(0);
  });

  afterEach(() => {
    vi.doUnmock('wasm-feature-detect');
    vi.doUnmock('@jsquash/webp/codec/enc/webp_enc.js');
    vi.doUnmock('@jsquash/webp/codec/enc/webp_enc_simd.js');
    vi.resetModules();
  });

  // The build not to be used is replaced by one that fails when loaded.
  const CHOICES = [
    { name: 'the SIMD build where the engine has WebAssembly SIMD', present: true, unused: 'webp_enc.js' },
    { name: 'the plain build where it lacks it', present: false, unused: 'webp_enc_simd.js' },
  ];
  for (const { name, present, unused } of CHOICES) {
    it(`encodes with ${name}`, async () => {
      vi.resetModules();
      vi.doMock('wasm-feature-detect', () => ({ simd: async () => present }));
      vi.doMock(`@jsquash/webp/codec/enc/${unused}`, () => ({
        default: () => Promise.reject(new Error(`${unused} was loaded`)),
      }));
      const { encodeRgbaAsWebp: encode } = await import('./webpEncoder.js');
      const bytes = await encode(card(64, 24), 64, 24);
      expect(String.fromCharCode(...bytes.subarray(8, 12))).toBe('WEBP');
    });
  }
});
