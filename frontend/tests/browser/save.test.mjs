// Saving, with the host's bridge replaced by a recorder: what the page
// encodes and sends for a card, checked on the bytes it hands over.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_ENTRY, pageFixture, settled } from './harness.mjs';

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

const entry = (changes) => JSON.stringify({ ...JSON.parse(DEFAULT_ENTRY), ...changes });

// Runs in the page before its script: a bridge that answers the save dialog
// with window.__answer and records every write with its bytes.
function recordingBridge() {
  const seen = { writes: [], errors: [] };
  Object.defineProperty(window, '__saves', { value: seen });
  window.__answer = '/tmp/card.png';
  window.__HOST_INTERNALS__ = {
    async invoke(command, args, options) {
      if (command === 'plugin:dialog|save') return window.__answer;
      if (command === 'plugin:fs|write_file') {
        const isBuffer = args instanceof ArrayBuffer;
        const bytes = isBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        seen.writes.push({
          path: decodeURIComponent(options.headers.path),
          kind: isBuffer ? 'ArrayBuffer' : args.constructor.name,
          length: bytes.length,
          head: Array.from(bytes.subarray(0, 32)),
        });
        return null;
      }
      throw `Command ${command} not allowed by ACL`;
    },
  };
  const error = console.error.bind(console);
  console.error = (...args) => {
    seen.errors.push(args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : String(a))));
    error(...args);
  };
}

async function open(changes) {
  const opened = await fixture.open({ stored: entry(changes), init: recordingBridge });
  return opened;
}

// Clicks Save with `answer` as the dialog's path and waits until the page has
// written or logged something.
async function save(page, answer) {
  await page.evaluate((path) => {
    window.__answer = path;
    window.__saves.writes.length = 0;
    window.__saves.errors.length = 0;
  }, answer);
  await page.getByRole('button', { name: 'Save (PNG/WebP)' }).click();
  await page.waitForFunction(() => window.__saves.writes.length + window.__saves.errors.length > 0, null, {
    timeout: 60000,
  });
  await settled(page);
  return page.evaluate(() => ({ writes: window.__saves.writes, errors: window.__saves.errors }));
}

const PNG_MAGIC = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ascii = (bytes) => String.fromCharCode(...bytes);

describe('saving a card the canvas cannot hold', () => {
  for (const path of ['/tmp/big.png', '/tmp/big.webp']) {
    it(`logs "Save error:" and writes nothing (${path})`, async () => {
      const { page, close } = await open({ width: 100000, height: 100000, fontSize: 10 });
      assert.deepEqual(await page.evaluate(() => [document.querySelector('canvas').width, document.querySelector('canvas').height]), [100000, 100000]);
      const { writes, errors } = await save(page, path);
      assert.deepEqual(writes, []);
      assert.equal(errors.length, 1);
      assert.equal(errors[0][0], 'Save error:');
      await close();
    });
  }
});

describe('saving a card without pixels', () => {
  const cases = [
    ['0 wide, PNG', { width: 0 }, '/tmp/empty.png'],
    ['0 high, WebP', { height: 0 }, '/tmp/empty.webp'],
  ];
  for (const [name, changes, path] of cases) {
    it(`writes a 0-byte file: ${name}`, async () => {
      const { page, close } = await open(changes);
      const { writes, errors } = await save(page, path);
      assert.deepEqual(errors, []);
      assert.equal(writes.length, 1);
      assert.equal(writes[0].path, path);
      assert.equal(writes[0].length, 0);
      await close();
    });
  }
});

describe('saving an ordinary card', () => {
  it('writes PNG and WebP files whose bytes start as their format does', async () => {
    const { page, close } = await open({});
    const png = await save(page, '/tmp/card.png');
    assert.deepEqual(png.errors, []);
    assert.deepEqual(png.writes[0].head.slice(0, 8), PNG_MAGIC);
    // The encoder's bytes travel as they came, not as a Blob or a copy in text.
    assert.equal(png.writes[0].kind, 'ArrayBuffer');
    const webp = await save(page, '/tmp/card.webp');
    assert.deepEqual(webp.errors, []);
    assert.equal(ascii(webp.writes[0].head.slice(0, 4)), 'RIFF');
    assert.equal(ascii(webp.writes[0].head.slice(8, 12)), 'WEBP');
    await close();
  });
});

describe('saving a card beyond WebP\'s limit', () => {
  it('writes the canvas\'s own bytes under the .webp name', async () => {
    const { page, close } = await open({ width: 20000, height: 100, fontSize: 40 });
    const { writes, errors } = await save(page, '/tmp/wide.webp');
    assert.deepEqual(errors, []);
    assert.equal(writes.length, 1);
    assert.ok(writes[0].length > 0);
    // Not libwebp's, which refuses the size: what this engine's canvas gives.
    const own = await page.evaluate(async () => {
      const bitmap = await createImageBitmap(document.querySelector('canvas'));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/webp' })).arrayBuffer());
      return { length: bytes.length, head: Array.from(bytes.subarray(0, 32)) };
    });
    assert.deepEqual({ length: writes[0].length, head: writes[0].head }, own);
    await close();
  });
});
