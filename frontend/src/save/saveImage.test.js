import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge, removeRecordingBridge } from '../host/recordingBridge.js';

vi.mock('./webpEncoder.js', () => ({
  encodeCanvasAsWebp: vi.fn(async () => new Uint8Array([0x52, 0x49, 0x46, 0x46])),
}));

const PNG_BASE64 = btoa('\x89PNG-bytes');
const WEBP_BASE64 = btoa('RIFF-webp-bytes');

// A canvas whose encoder knows the given types and answers PNG for others,
// as WebKitGTK's does for WebP.
function fakeCanvas({ encodes = ['image/png', 'image/webp'], width = 1200, height = 630, probeEncodes, holdsImage = true } = {}) {
  const asked = [];
  const dataUrl = (known, type) => {
    const actual = known.includes(type) ? type : 'image/png';
    return `data:${actual};base64,${actual === 'image/webp' ? WEBP_BASE64 : PNG_BASE64}`;
  };
  const probe = { toDataURL: (type) => dataUrl(probeEncodes ?? encodes, type) };
  return {
    asked,
    width,
    height,
    ownerDocument: { createElement: () => probe },
    toDataURL(type) {
      asked.push(type);
      return width && height && holdsImage ? dataUrl(encodes, type) : 'data:,';
    },
  };
}

let bridge;
let chosen;
let saveImage;
let encoder;
let consoleError;

beforeEach(async () => {
  vi.resetModules();
  ({ saveImage } = await import('./saveImage.js'));
  encoder = await import('./webpEncoder.js');
  encoder.encodeCanvasAsWebp.mockClear();
  chosen = '/tmp/card.png';
  bridge = installRecordingBridge((command) => (command === 'plugin:dialog|save' ? chosen : null));
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeRecordingBridge();
  consoleError.mockRestore();
});

const written = () => bridge.calls.filter((call) => call.command === 'plugin:fs|write_file');
const text = (bytes) => String.fromCharCode(...bytes);

describe('saveImage', () => {
  it('asks with the two filters in order and writes the encoded card to the chosen path', async () => {
    chosen = '/tmp/my card.png';
    await saveImage(fakeCanvas());
    expect(bridge.calls[0]).toMatchObject({
      command: 'plugin:dialog|save',
      args: { options: { filters: [{ name: 'PNG Image', extensions: ['png'] }, { name: 'WebP Image', extensions: ['webp'] }] } },
    });
    expect(written()).toHaveLength(1);
    expect(written()[0].headers).toEqual({ path: '%2Ftmp%2Fmy%20card.png', options: 'undefined' });
    expect(text(written()[0].body)).toBe('\x89PNG-bytes');
    expect(consoleError).not.toHaveBeenCalled();
  });

  const types = [
    ['/tmp/card.webp', 'image/webp', 'RIFF-webp-bytes'],
    ['/tmp/card.png', 'image/png', '\x89PNG-bytes'],
    ['/tmp/card.WEBP', 'image/png', '\x89PNG-bytes'],
    ['/tmp/card.Webp', 'image/png', '\x89PNG-bytes'],
    ['/tmp/card.webp.png', 'image/png', '\x89PNG-bytes'],
    ['/tmp/card', 'image/png', '\x89PNG-bytes'],
    ['/tmp/webp', 'image/png', '\x89PNG-bytes'],
  ];
  for (const [path, type, bytes] of types) {
    it(`encodes ${path} as ${type}`, async () => {
      chosen = path;
      const canvas = fakeCanvas();
      await saveImage(canvas);
      expect(canvas.asked).toEqual([type]);
      expect(text(written()[0].body)).toBe(bytes);
    });
  }

  it('ends silently when the dialog is cancelled', async () => {
    for (const answer of [null, '']) {
      chosen = answer;
      const canvas = fakeCanvas();
      await saveImage(canvas);
      expect(canvas.asked).toEqual([]);
    }
    expect(written()).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('writes an empty file for a card without pixels', async () => {
    await saveImage(fakeCanvas({ width: 0 }));
    expect(written()[0].body).toHaveLength(0);
    chosen = '/tmp/card.webp';
    await saveImage(fakeCanvas({ height: 0, encodes: ['image/png'] }));
    expect(encoder.encodeCanvasAsWebp).toHaveBeenCalledTimes(1);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('saveImage on a web view whose canvas cannot encode WebP', () => {
  it('writes WebP from the canvas pixels instead of PNG bytes under a .webp name', async () => {
    chosen = '/tmp/card.webp';
    const canvas = fakeCanvas({ encodes: ['image/png'] });
    await saveImage(canvas);
    expect(encoder.encodeCanvasAsWebp).toHaveBeenCalledWith(canvas);
    expect(canvas.asked).toEqual([]); // the large card is not encoded in vain
    expect(Array.from(written()[0].body)).toEqual([0x52, 0x49, 0x46, 0x46]);
  });

  it('also when only the card itself comes back as PNG', async () => {
    chosen = '/tmp/card.webp';
    await saveImage(fakeCanvas({ encodes: ['image/png'], probeEncodes: ['image/png', 'image/webp'] }));
    expect(encoder.encodeCanvasAsWebp).toHaveBeenCalledTimes(1);
    expect(Array.from(written()[0].body)).toEqual([0x52, 0x49, 0x46, 0x46]);
  });

  for (const [width, height] of [[20000, 100], [100, 16384]]) {
    it(`writes the canvas's own bytes for a ${width}×${height} card, beyond WebP's limit`, async () => {
      chosen = '/tmp/card.webp';
      const canvas = fakeCanvas({ encodes: ['image/png'], width, height });
      await saveImage(canvas);
      expect(encoder.encodeCanvasAsWebp).not.toHaveBeenCalled();
      expect(canvas.asked).toEqual(['image/webp']);
      expect(text(written()[0].body)).toBe('\x89PNG-bytes');
      expect(consoleError).not.toHaveBeenCalled();
    });
  }

  it('still encodes WebP by hand at the limit itself', async () => {
    chosen = '/tmp/card.webp';
    await saveImage(fakeCanvas({ encodes: ['image/png'], width: 16383, height: 16383 }));
    expect(encoder.encodeCanvasAsWebp).toHaveBeenCalledTimes(1);
  });

  it('leaves PNG saves to the canvas', async () => {
    chosen = '/tmp/card.WEBP';
    await saveImage(fakeCanvas({ encodes: ['image/png'] }));
    expect(encoder.encodeCanvasAsWebp).not.toHaveBeenCalled();
    expect(text(written()[0].body)).toBe('\x89PNG-bytes');
  });
});

describe('saveImage of a card the canvas cannot hold', () => {
  for (const [path, encodes] of [['/tmp/card.png', ['image/png']], ['/tmp/card.webp', ['image/png', 'image/webp']]]) {
    it(`writes nothing and logs "Save error:" (${path})`, async () => {
      chosen = path;
      await saveImage(fakeCanvas({ width: 100000, height: 100000, encodes, holdsImage: false }));
      expect(written()).toEqual([]);
      expect(consoleError).toHaveBeenCalledTimes(1);
      expect(consoleError.mock.calls[0][0]).toBe('Save error:');
    });
  }
});

describe('saveImage failures', () => {
  const failures = [
    ['the dialog command is refused', () => {
      bridge.reply = () => {
        throw 'Command plugin:dialog|save not allowed by ACL';
      };
      return fakeCanvas();
    }],
    ['the write is refused', () => {
      bridge.reply = (command) => {
        if (command === 'plugin:dialog|save') return chosen;
        throw 'failed to write "/tmp/card.png": replacing the file: Read-only file system';
      };
      return fakeCanvas();
    }],
    ['the canvas is absent', () => null],
    ['the encoding fails', () => ({
      ...fakeCanvas(),
      toDataURL() {
        throw new DOMException('The canvas has been tainted', 'SecurityError');
      },
    })],
    ['the WebP encoder fails', () => {
      chosen = '/tmp/card.webp';
      encoder.encodeCanvasAsWebp.mockRejectedValueOnce(new Error('out of memory'));
      return fakeCanvas({ encodes: ['image/png'] });
    }],
  ];
  for (const [name, arrange] of failures) {
    it(`logs "Save error:" and the error when ${name}`, async () => {
      const canvas = arrange();
      await expect(saveImage(canvas)).resolves.toBeUndefined();
      expect(consoleError).toHaveBeenCalledTimes(1);
      const [label, error] = consoleError.mock.calls[0];
      expect(label).toBe('Save error:');
      expect(error).toBeTruthy();
    });
  }
});
