// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ComposerSettings } from '../settings/settings.js';
import { composer } from '../state/composer.svelte.js';
import { handleImageSelect, removeImage } from './picture.js';

// jsdom decodes no pictures: this stand-in "decodes" data URLs of the image
// types it knows and fails on the others, a moment later, as a browser does.
class FakeImage {
  static sizes = { 'image/png': [1920, 1080], 'image/gif': [3, 2] };
  static ended = 0;
  set src(url) {
    this.url = url;
    const type = /^data:([^;,]+)/.exec(url)?.[1];
    const size = FakeImage.sizes[type];
    setTimeout(() => {
      if (size) {
        [this.width, this.height] = size;
        this.onload?.();
      } else {
        this.onerror?.();
      }
      FakeImage.ended++;
    }, 1);
  }
}

// The card's canvas as far as drawing goes: records the size and background
// of every drawing. A class instance, which the page's state keeps as it is,
// as it keeps the canvas element, where it would wrap a plain object.
class RecordingCanvas {
  width = 0;
  height = 0;
  draws = [];
  #context = {
    drawImage: (image) => (this.#context.background = image),
    fillRect: () => (this.#context.background = null),
    fillText: () => this.draws.push({ bgImage: this.#context.background, width: this.width, height: this.height }),
  };
  getContext() {
    return this.#context;
  }
}

// The page's state as the page starts, on a canvas of its own.
function pageState() {
  Object.assign(composer, { bgImageSrc: null, bgImage: null, canvas: new RecordingCanvas() });
  Object.assign(composer.settings, ComposerSettings);
  return composer;
}

const size = () => [composer.settings.width, composer.settings.height];

const chooserWith = (...files) => ({ target: { files } });

// Every file the page began to read has become an image that loaded or failed.
let reads;
const settle = () => vi.waitFor(() => expect(FakeImage.ended).toBe(reads.mock.calls.length));

beforeEach(() => {
  vi.stubGlobal('Image', FakeImage);
  FakeImage.ended = 0;
  reads = vi.spyOn(FileReader.prototype, 'readAsDataURL');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('handleImageSelect', () => {
  it('reads the first file, decodes it, takes its size and draws once', async () => {
    const page = pageState();
    const first = new File([new Uint8Array([1, 2, 3])], 'a.png', { type: 'image/png' });
    const second = new File(['x'], 'b.gif', { type: 'image/gif' });
    handleImageSelect(chooserWith(first, second));
    await settle();
    expect(page.bgImageSrc).toBe('data:image/png;base64,AQID');
    expect(page.bgImage).toBeInstanceOf(FakeImage);
    expect(page.bgImage.url).toBe(page.bgImageSrc);
    expect(size()).toStrictEqual([1920, 1080]);
    expect(page.canvas.draws).toStrictEqual([{ bgImage: page.bgImage, width: 1920, height: 1080 }]);
  });

  it.each([
    ['an empty selection', () => chooserWith(), 0],
    ['a file that is not a picture', () => chooserWith(new File(['plain'], 'notes.txt', { type: 'text/plain' })), 1],
  ])('leaves the picture and size alone for %s', async (_, event, read) => {
    const page = pageState();
    const picture = new FakeImage();
    page.bgImage = picture;
    handleImageSelect(event());
    expect(reads).toHaveBeenCalledTimes(read);
    await settle();
    expect(page.bgImage).toBe(picture);
    expect(size()).toStrictEqual([1200, 630]);
    expect(page.canvas.draws).toStrictEqual([]);
  });

  it('keeps the picture that finished loading last', async () => {
    const page = pageState();
    handleImageSelect(chooserWith(new File(['1'], 'big.png', { type: 'image/png' })));
    await settle();
    handleImageSelect(chooserWith(new File(['2'], 'small.gif', { type: 'image/gif' })));
    await settle();
    expect(size()).toStrictEqual([3, 2]);
    expect(page.bgImageSrc).toMatch(/^data:image\/gif;/);
    expect(page.canvas.draws).toHaveLength(2);
  });
});

describe('removeImage', () => {
  it('drops the picture and its data, keeps the size, and draws', () => {
    const page = pageState();
    Object.assign(page, { bgImage: new FakeImage(), bgImageSrc: 'data:image/png;base64,AA' });
    Object.assign(page.settings, { width: 1920, height: 1080 });
    removeImage();
    expect(page.bgImage).toBeNull();
    expect(page.bgImageSrc).toBeNull();
    expect(page.canvas.draws).toStrictEqual([{ bgImage: null, width: 1920, height: 1080 }]);
  });
});
