// The stream road of the page's fsWriteFile on the real program: a Blob's
// stream, which this web view hands over as one chunk of the whole blob,
// written to a file chosen in the real save dialog.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { before, describe, it } from 'node:test';

import { programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';
import { untilTrue } from './waiting.mjs';
import { fsWriteFileScript } from './page_scripts.mjs';

// The same bytes on both sides: a pseudo-random sequence, so that a lost,
// repeated or reordered piece shows.
function expectedBytes(size) {
  const bytes = Buffer.alloc(size);
  let seed = 12345;
  for (let i = 0; i < size; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('fsWriteFile with a stream on the real program', () => {
  let script;

  before(async () => {
    script = fsWriteFileScript();
  });
  const suite = programForSuite('lb-stream-');

  // Starts fsWriteFile(file, stream, options) in the page on a stream of
  // `chunks` (each a byte count of the sequence, or a value to hand over as
  // it is; `breakAfter` chunks the stream errors) and waits for its outcome,
  // which the page keeps until asked. The wait only guards against a hang,
  // scaled by the bytes: 64 MiB take about a second on an idle machine.
  async function streamIntoFile(file, chunks, { breakAfter, options } = {}) {
    const mib = chunks.reduce((sum, chunk) => sum + (typeof chunk === 'number' ? chunk : 0), 0) / (1024 * 1024);
    await suite.app.execute(
      (source, file, chunks, breakAfter, options) => {
        const fsWriteFile = new Function(source)();
        let seed = 12345;
        const piece = (chunk) => {
          if (typeof chunk !== 'number') return chunk;
          const bytes = new Uint8Array(chunk);
          for (let i = 0; i < chunk; i++) {
            seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
            bytes[i] = seed >>> 24;
          }
          return bytes;
        };
        let data;
        if (chunks.length === 1 && breakAfter === null) {
          data = new Blob([piece(chunks[0])]).stream();
        } else {
          let sent = 0;
          data = new ReadableStream({
            pull(controller) {
              if (sent === breakAfter) controller.error(new Error('the stream broke'));
              else if (sent < chunks.length) controller.enqueue(piece(chunks[sent++]));
              else controller.close();
            },
          });
        }
        window.__streamWrite = null;
        fsWriteFile(file, data, options ?? undefined).then(
          (value) => (window.__streamWrite = { ok: true, value: value === undefined ? 'undefined' : value }),
          (error) => (window.__streamWrite = { ok: false, error: String(error?.message ?? error) }),
        );
      },
      script,
      file,
      chunks,
      breakAfter ?? null,
      options ?? null,
    );
    const guardMs = 60000 + 2000 * mib;
    return untilTrue(`the stream write to ${file} to end`, guardMs, () => suite.app.execute(() => window.__streamWrite), 200);
  }

  for (const mib of [2, 64]) {
    it(`writes a ${mib} MiB Blob stream byte for byte to a new file`, async () => {
      const file = path.join(suite.work, `stream-${mib}.bin`);
      assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
      const size = mib * 1024 * 1024;
      assert.deepEqual(await streamIntoFile(file, [size]), { ok: true, value: 'undefined' });
      const written = await readFile(file);
      assert.equal(written.length, size);
      assert.equal(sha256(written), sha256(expectedBytes(size)));
    });
  }

  // An existing file of 1,000 bytes and a stream of 10 over it.
  const OVER_A_FILE = [
    { name: 'replaces its whole content', options: undefined, expected: (old, streamed) => streamed },
    { name: 'appends with append', options: { append: true }, expected: (old, streamed) => Buffer.concat([old, streamed]) },
  ];
  for (const [i, { name, options, expected }] of OVER_A_FILE.entries()) {
    it(`${name} when the stream goes to a file that has one`, async () => {
      const file = path.join(suite.work, `over-${i}.bin`);
      const old = Buffer.alloc(1000, 'O');
      await writeFile(file, old);
      assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
      assert.deepEqual(await streamIntoFile(file, [10], { options }), { ok: true, value: 'undefined' });
      const written = await readFile(file);
      const want = expected(old, expectedBytes(10));
      assert.ok(written.equals(want), `${written.length} bytes, ${want.length} expected`);
    });
  }

  const FAILURES = [
    {
      name: 'the stream errors after a first chunk',
      chunks: [300 * 1024, 1024],
      breakAfter: 1,
      error: /the stream broke/,
    },
    {
      name: 'the host refuses a chunk that is not bytes',
      chunks: [300 * 1024, 'no bytes'],
      error: /must be bytes/,
    },
  ];
  for (const { name, chunks, breakAfter, error } of FAILURES) {
    it(`rejects, and leaves what it wrote before, when ${name}`, async () => {
      const file = path.join(suite.work, `broken-${FAILURES.findIndex((f) => f.name === name)}.bin`);
      assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
      const outcome = await streamIntoFile(file, chunks, { breakAfter });
      assert.equal(outcome.ok, false, JSON.stringify(outcome));
      assert.match(outcome.error, error);
      // The first chunk was written before the failure: the file holds it,
      // in order, and nothing else.
      const written = await readFile(file);
      assert.equal(written.length, chunks[0]);
      assert.ok(written.equals(expectedBytes(chunks[0])), 'the first chunk');
      assert.ok((await stat(file)).isFile());
    });
  }
});
