// A handle's writes on the real program: the bytes travel as the raw body
// with the handle's id in the "rid" header, and as JSON numbers as before.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';

import { programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;

describe("a handle's writes on the real program", () => {

  const suite = programForSuite('lb-handle-write-');

  it('writes a raw body of more than the JSON cap allows, then JSON bytes after it', async () => {
    const file = path.join(suite.work, 'card.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
    const answers = await suite.app.executeAsync(
      async (target, size) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const settle = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
        const rid = await invoke('plugin:fs|open', { path: target, options: { write: true, truncate: true } });
        const raw = await settle(invoke('plugin:fs|write', new Uint8Array(size).fill(82), { headers: { rid: String(rid) } }));
        const json = await settle(invoke('plugin:fs|write', { rid, data: [74, 74] }));
        const wrongId = await settle(invoke('plugin:fs|write', new Uint8Array(1), { headers: { rid: String(rid + 1000) } }));
        await invoke('plugin:resources|close', { rid });
        return { raw, json, wrongId, rid };
      },
      file,
      300 * KiB,
    );
    assert.deepEqual(answers.raw, { ok: true, value: 300 * KiB });
    assert.deepEqual(answers.json, { ok: true, value: 2 });
    assert.deepEqual(answers.wrongId, { ok: false, error: `no open file with resource id ${answers.rid + 1000}` });
    const bytes = await readFile(file);
    assert.equal(bytes.length, 300 * KiB + 2);
    assert.ok(bytes.subarray(0, 300 * KiB).every((b) => b === 82) && bytes.subarray(300 * KiB).every((b) => b === 74));
  });

  // A handle that writes takes its place in its file's write order at its
  // open: a save sent before it is written first, one sent after it waits
  // for its close.
  it('writes a handle opened after a large save after that save, and a save sent while it is open after it', async () => {
    const file = path.join(suite.work, 'ordered.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
    const outcome = await suite.app.executeAsync(
      async (target, big) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const settle = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
        const save = (bytes) => settle(invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(target), options: 'undefined' } }));
        const first = save(new Uint8Array(big).fill(87));
        const rid = await invoke('plugin:fs|open', { path: target, options: { write: true, create: true, truncate: true } });
        const wrote = await settle(invoke('plugin:fs|write', new Uint8Array(2000).fill(83), { headers: { rid: String(rid) } }));
        const later = save(new Uint8Array(10).fill(76));
        // The later save may not end before the handle is closed.
        const raced = await Promise.race([later.then(() => 'later ended'), new Promise((r) => setTimeout(() => r('waiting'), 300))]);
        await invoke('plugin:resources|close', { rid });
        return { first: await first, wrote, later: await later, raced };
      },
      file,
      30 * MiB,
    );
    assert.deepEqual(outcome, { first: { ok: true, value: null }, wrote: { ok: true, value: 2000 }, later: { ok: true, value: null }, raced: 'waiting' });
    assert.equal((await readFile(file)).toString(), 'L'.repeat(10));
  });

  it('writes the stream alone when a large save went just before it', async () => {
    const file = path.join(suite.work, 'stream-after-save.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
    await suite.app.executeAsync(
      async (target, big) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const saved = invoke('plugin:fs|write_file', new Uint8Array(big).fill(87), { headers: { path: encodeURIComponent(target), options: 'undefined' } });
        const rid = await invoke('plugin:fs|open', { path: target, options: { write: true, create: true, truncate: true } });
        await invoke('plugin:fs|write', new Uint8Array(2000).fill(83), { headers: { rid: String(rid) } });
        await invoke('plugin:resources|close', { rid });
        await saved;
      },
      file,
      30 * MiB,
    );
    const bytes = await readFile(file);
    assert.equal(bytes.length, 2000, 'the file is not the stream');
    assert.ok(bytes.every((b) => b === 83));
  });
});
