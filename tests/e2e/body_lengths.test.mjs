// Byte bodies on the real program, read through its WebKit body stream: a
// body must be exactly as long as its head announced. The page can make it
// otherwise: the bridge measures the body, then turns the command's name
// into text (page code runs there) and only then sends it, and a view over a
// resizable ArrayBuffer follows the buffer's size.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { before, describe, it } from 'node:test';

import { programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;

// Sends write_file of `announced` bytes whose name's toString shrinks or
// grows the buffer under the body, and answers what the page heard. This web
// view's fetch sends a view of a resized buffer as its text ("0,0,0"), so the
// buffer is given as many numbers as make `arrives` characters.
function sendResized(app, file, announced, arrives) {
  return app.executeAsync(
    async (target, announced, arrives) => {
      const count = Math.ceil(arrives / 2);
      const buffer = new ArrayBuffer(announced, { maxByteLength: Math.max(announced, count, 1) });
      const name = {
        toString() {
          buffer.resize(count);
          // n one-digit numbers are 2n - 1 characters; one two-digit number adds one.
          if (arrives % 2 === 0 && count > 0) new Uint8Array(buffer)[0] = 10;
          return 'plugin:fs|write_file';
        },
      };
      const headers = { headers: { path: encodeURIComponent(target), options: 'undefined' } };
      return window.__HOST_INTERNALS__.invoke(name, buffer, headers).then(
        () => ({ ok: true }),
        (error) => ({ ok: false, error: String(error) }),
      );
    },
    file,
    announced,
    arrives,
  );
}

// An ordinary write_file of `size` bytes of `letter`.
function sendPlain(app, file, letter, size) {
  return app.executeAsync(
    async (target, letter, size) => {
      const headers = { headers: { path: encodeURIComponent(target), options: 'undefined' } };
      return window.__HOST_INTERNALS__.invoke('plugin:fs|write_file', new Uint8Array(size).fill(letter.charCodeAt(0)), headers).then(
        () => ({ ok: true }),
        (error) => ({ ok: false, error: String(error) }),
      );
    },
    file,
    letter,
    size,
  );
}

const plural = (n) => `${n} ${n === 1 ? 'byte' : 'bytes'}`;

describe('byte bodies against their announced length on the real program', () => {
  let file;

  const suite = programForSuite('lb-body-lengths-');
  before(async () => {
    file = path.join(suite.work, 'card.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
  });

  // Lengths on both sides of the first buffer, of the most read on the main
  // thread, and well beyond both.
  const LENGTHS = [1, 64 * KiB, 64 * KiB + 1, 256 * KiB, 256 * KiB + 1, 4 * MiB];

  it('writes a body exactly as long as announced, on either side of each read limit', async () => {
    for (const [i, length] of LENGTHS.entries()) {
      const letter = String.fromCharCode(65 + i);
      assert.deepEqual(await sendPlain(suite.app, file, letter, length), { ok: true }, `${length} bytes`);
      const bytes = await readFile(file);
      assert.equal(bytes.length, length, `${length} bytes`);
      assert.ok(bytes.every((b) => b === letter.charCodeAt(0)), `${length} bytes: the file holds other bytes`);
    }
  });

  it('refuses a body shorter or longer than announced and writes nothing', async () => {
    await writeFile(file, 'old');
    const cases = [
      ...LENGTHS.map((n) => [n, n - 1]),
      ...LENGTHS.map((n) => [n, n + 1]),
      [MiB, 16],  // the page shrinks what it announced
      [16, 8 * MiB],  // or grows it far past it
    ];
    for (const [announced, sent] of cases) {
      const answer = await sendResized(suite.app, file, announced, sent);
      const text = sent < announced
        ? `the request body is ${plural(sent)}, shorter than the ${plural(announced)} announced`
        : `the request body is longer than the ${plural(announced)} announced: ${plural(announced + 1)} had arrived when the read stopped`;
      assert.deepEqual(answer, { ok: false, error: text }, `${announced} announced, ${sent} sent`);
      assert.equal(await readFile(file, 'utf8'), 'old', `${announced} announced, ${sent} sent: the file changed`);
    }
    assert.deepEqual(await suite.app.invoke('plugin:app|name'), { ok: true, value: 'LumettaBrevox' });
  });
});
