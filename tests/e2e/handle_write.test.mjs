// A handle's writes on the real program: the bytes travel as the raw body
// with the handle's id in the "rid" header, and as JSON numbers as before.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chooseInSaveDialog, startAppWithFolder, stopAppWithFolder } from './harness.mjs';

const KiB = 1024;

describe("a handle's writes on the real program", () => {
  let app;
  let work;

  before(async () => {
    ({ app, work } = await startAppWithFolder('lb-handle-write-'));
  });

  after(() => stopAppWithFolder({ app, work }));

  it('writes a raw body of more than the JSON cap allows, then JSON bytes after it', async () => {
    const file = path.join(work, 'card.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(app, file), { ok: true, value: file });
    const answers = await app.executeAsync(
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
});
