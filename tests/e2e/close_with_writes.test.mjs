// Closing the window while saves are under way on the real program: every
// write the host admitted is read and written before the program ends.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';

import { closeWindowAndTimeExit, programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';

const MiB = 1 << 20;

describe('closing the window with writes under way on the real program', () => {

  const suite = programForSuite('lb-close-writes-');

  it('writes a 48 MiB save and ten queued ones whole before the program ends', async () => {
    const big = path.join(suite.work, 'big.png');
    const queued = path.join(suite.work, 'queued.png');
    for (const file of [big, queued]) {
      await writeFile(file, 'old');
      assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
    }
    // Sent without waiting for their answers; the window closes right after.
    await suite.app.execute(
      (big, queued, MiB) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const headers = (file) => ({ headers: { path: encodeURIComponent(file), options: 'undefined' } });
        invoke('plugin:fs|write_file', new Uint8Array(48 * MiB).fill(78), headers(big)).catch(() => {});
        for (let i = 0; i < 10; i++)
          invoke('plugin:fs|write_file', new Uint8Array(4 * MiB + i).fill(65 + i), headers(queued)).catch(() => {});
      },
      big,
      queued,
      MiB,
    );
    // Several times what the writes take on a busy machine.
    const took = await closeWindowAndTimeExit(suite.app, 180000);
    assert.notEqual(took, null, 'the program did not end');

    const bigBytes = await readFile(big);
    assert.equal(bigBytes.length, 48 * MiB, 'the 48 MiB save is not whole');
    assert.ok(bigBytes.every((b) => b === 78), 'the 48 MiB save holds other bytes');
    const last = await readFile(queued);
    assert.equal(last.length, 4 * MiB + 9, 'the file is not the last queued write');
    assert.ok(last.every((b) => b === 65 + 9), 'the last queued write holds other bytes');
  });
});
