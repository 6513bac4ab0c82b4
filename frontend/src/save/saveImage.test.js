import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge, removeRecordingBridge } from '../host/recordingBridge.js';

// The encoder stands in for the worker: each job is recorded and finishes
// with bytes naming its type, unless a test finishes it another way.
const jobs = [];
vi.mock('./cardEncoder.js', () => ({
  CardChanged: class CardChanged extends Error {},
  encodeCard: vi.fn((canvas, type) => {
    const { width, height } = canvas; // an absent canvas fails here, as the real one does
    const job = { canvas, type, size: [width, height], cancelled: false };
    job.promise = new Promise((resolve, reject) => {
      job.resolve = resolve;
      job.reject = reject;
    });
    job.cancel = vi.fn(() => {
      job.cancelled = true;
      job.reject(new Error('cancelled'));
    });
    jobs.push(job);
    if (!canvas.holdJobs) job.resolve(bytesOf(width * height === 0 ? '' : `${type} of ${canvas.card}`));
    return job;
  }),
}));

let drawings = 0;
vi.mock('../drawing/drawCard.js', () => ({ drawingCount: () => drawings }));

const bytesOf = (text) => new TextEncoder().encode(text).buffer;
const text = (bytes) => new TextDecoder().decode(bytes);

function fakeCanvas({ width = 1200, height = 630, card = 'card 1', holdJobs = false } = {}) {
  return { width, height, card, holdJobs };
}

// A dialog whose answer the test gives when it likes.
function heldDialog() {
  let answer;
  const answered = new Promise((resolve) => (answer = resolve));
  bridge.reply = (command) => (command === 'plugin:dialog|save' ? answered : null);
  return answer;
}

let bridge;
let chosen;
let saveImage;
let consoleError;
let cores;

beforeEach(async () => {
  vi.resetModules();
  ({ saveImage } = await import('./saveImage.js'));
  jobs.length = 0;
  drawings = 0;
  cores = 8;
  vi.stubGlobal('navigator', {
    get hardwareConcurrency() {
      return cores;
    },
  });
  chosen = '/tmp/card.png';
  bridge = installRecordingBridge((command) => (command === 'plugin:dialog|save' ? chosen : null));
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeRecordingBridge();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const written = () => bridge.calls.filter((call) => call.command === 'plugin:fs|write_file');
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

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
    expect(text(written()[0].body)).toBe('image/png of card 1');
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('sends the encoder\'s bytes themselves as the body, an ArrayBuffer', async () => {
    await saveImage(fakeCanvas());
    const used = jobs.find((job) => job.type === 'image/png');
    expect(written()[0].args).toBe(await used.promise);
    expect(written()[0].args).toBeInstanceOf(ArrayBuffer);
  });

  const types = [
    ['/tmp/card.webp', 'image/webp'],
    ['/tmp/card.png', 'image/png'],
    ['/tmp/card.WEBP', 'image/png'],
    ['/tmp/card.Webp', 'image/png'],
    ['/tmp/card.webp.png', 'image/png'],
    ['/tmp/card', 'image/png'],
    ['/tmp/webp', 'image/png'],
  ];
  for (const [path, type] of types) {
    it(`encodes ${path} as ${type}`, async () => {
      chosen = path;
      await saveImage(fakeCanvas());
      expect(text(written()[0].body)).toBe(`${type} of card 1`);
    });
  }

  it('ends silently when the dialog is cancelled, and stops the encodings it started', async () => {
    for (const answer of [null, '']) {
      chosen = answer;
      jobs.length = 0;
      await saveImage(fakeCanvas({ holdJobs: true }));
      expect(jobs.length).toBeGreaterThan(0);
      expect(jobs.every((job) => job.cancelled)).toBe(true);
    }
    expect(written()).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('writes an empty file for a card without pixels', async () => {
    await saveImage(fakeCanvas({ width: 0 }));
    expect(written()[0].body).toHaveLength(0);
    chosen = '/tmp/card.webp';
    await saveImage(fakeCanvas({ height: 0 }));
    expect(written()[1].body).toHaveLength(0);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('saveImage encodes while the dialog is open', () => {
  it('starts PNG and WebP at the click and writes the one the answer needs', async () => {
    const answer = heldDialog();
    const saving = saveImage(fakeCanvas({ holdJobs: true }));
    expect(jobs.map((job) => job.type)).toEqual(['image/png', 'image/webp']);
    answer('/tmp/card.webp');
    await flush();
    const [png, webp] = jobs;
    expect(png.cancelled).toBe(true);
    expect(webp.cancelled).toBe(false);
    webp.resolve(bytesOf('early WebP'));
    await saving;
    expect(jobs).toHaveLength(2);
    expect(text(written()[0].body)).toBe('early WebP');
  });

  it('starts only PNG where there are few cores, and WebP once the answer says .webp', async () => {
    cores = 2;
    const answer = heldDialog();
    const saving = saveImage(fakeCanvas());
    expect(jobs.map((job) => job.type)).toEqual(['image/png']);
    answer('/tmp/card.webp');
    await saving;
    expect(jobs.map((job) => [job.type, job.cancelled])).toEqual([['image/png', true], ['image/webp', false]]);
    expect(text(written()[0].body)).toBe('image/webp of card 1');
  });

  it('encodes again when the card was drawn anew while the dialog was open', async () => {
    const canvas = fakeCanvas();
    const answer = heldDialog();
    const saving = saveImage(canvas);
    canvas.card = 'card 2';
    drawings += 1;
    answer('/tmp/card.png');
    await saving;
    expect(jobs.map((job) => [job.type, job.cancelled])).toEqual([
      ['image/png', true],
      ['image/webp', true],
      ['image/png', false],
    ]);
    expect(text(written()[0].body)).toBe('image/png of card 2');
  });

  it('encodes again when the card is drawn anew while its bitmap is copied after the answer', async () => {
    const { CardChanged } = await import('./cardEncoder.js');
    const canvas = fakeCanvas({ holdJobs: true });
    const answer = heldDialog();
    const saving = saveImage(canvas);
    answer('/tmp/card.png');
    await flush();
    jobs[0].reject(new CardChanged());
    await flush();
    expect(jobs.map((job) => job.type)).toEqual(['image/png', 'image/webp', 'image/png']);
    jobs[2].resolve(bytesOf('the card drawn last'));
    await saving;
    expect(text(written()[0].body)).toBe('the card drawn last');
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('uses the encoding from the click when only time passed', async () => {
    const canvas = fakeCanvas();
    const answer = heldDialog();
    const saving = saveImage(canvas);
    canvas.card = 'not drawn'; // what only a drawing would make real
    answer('/tmp/card.png');
    await saving;
    expect(jobs).toHaveLength(2);
    expect(text(written()[0].body)).toBe('image/png of card 1');
  });

  it('reports a failed encoding from the click only when the answer needs it', async () => {
    const answer = heldDialog();
    const saving = saveImage(fakeCanvas({ holdJobs: true }));
    jobs[0].reject(new Error('PNG failed'));
    await flush();
    answer('/tmp/card.webp');
    await flush();
    jobs[1].resolve(bytesOf('WebP'));
    await saving;
    expect(consoleError).not.toHaveBeenCalled();
    expect(text(written()[0].body)).toBe('WebP');
  });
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
    ['the encoding fails', () => {
      const canvas = fakeCanvas({ holdJobs: true });
      queueMicrotask(() => jobs.forEach((job) => job.reject(new Error('The 100000×100000 card could not be encoded'))));
      return canvas;
    }],
  ];
  for (const [name, arrange] of failures) {
    it(`logs "Save error:" and the error when ${name}, and writes nothing`, async () => {
      const canvas = arrange();
      await expect(saveImage(canvas)).resolves.toBeUndefined();
      expect(consoleError).toHaveBeenCalledTimes(1);
      const [label, error] = consoleError.mock.calls[0];
      expect(label).toBe('Save error:');
      expect(error).toBeTruthy();
      if (name !== 'the write is refused') expect(written()).toEqual([]);
    });
  }
});
