// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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

function pageState() {
  const page = {
    bgImageSrc: null,
    bgImage: null,
    width: 1200,
    height: 630,
    draws: [],
    drawCard: () => page.draws.push({ bgImage: page.bgImage, width: page.width, height: page.height }),
  };
  return page;
}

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
    handleImageSelect(chooserWith(first, second), page);
    await settle();
    expect(page.bgImageSrc).toBe('data:image/png;base64,AQID');
    expect(page.bgImage).toBeInstanceOf(FakeImage);
    expect(page.bgImage.url).toBe(page.bgImageSrc);
    expect(page.draws).toStrictEqual([{ bgImage: page.bgImage, width: 1920, height: 1080 }]);
  });

  it.each([
    ['an empty selection', () => chooserWith(), 0],
    ['a file that is not a picture', () => chooserWith(new File(['plain'], 'notes.txt', { type: 'text/plain' })), 1],
  ])('leaves the picture and size alone for %s', async (_, event, read) => {
    const page = pageState();
    const picture = new FakeImage();
    page.bgImage = picture;
    handleImageSelect(event(), page);
    expect(reads).toHaveBeenCalledTimes(read);
    await settle();
    expect(page.bgImage).toBe(picture);
    expect([page.width, page.height]).toStrictEqual([1200, 630]);
    expect(page.draws).toStrictEqual([]);
  });

  it('keeps the picture that finished loading last', async () => {
    const page = pageState();
    handleImageSelect(chooserWith(new File(['1'], 'big.png', { type: 'image/png' })), page);
    await settle();
    handleImageSelect(chooserWith(new File(['2'], 'small.gif', { type: 'image/gif' })), page);
    await settle();
    expect([page.width, page.height]).toStrictEqual([3, 2]);
    expect(page.bgImageSrc).toMatch(/^data:image\/gif;/);
    expect(page.draws).toHaveLength(2);
  });
});

describe('removeImage', () => {
  it('drops the picture and its data, keeps the size, and draws', () => {
    const page = pageState();
    Object.assign(page, { bgImage: new FakeImage(), bgImageSrc: 'data:image/png;base64,AA', width: 1920, height: 1080 });
    removeImage(page);
    expect(page.bgImage).toBeNull();
    expect(page.bgImageSrc).toBeNull();
    expect(page.draws).toStrictEqual([{ bgImage: null, width: 1920, height: 1080 }]);
  });
});
