// A page that turns the chosen file against the host, on the real program:
// files chosen in the real save dialog, then swapped for a link or a FIFO.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readdir, readFile, symlink } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';

import { closeWindowAndTimeExit, programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';

const run = promisify(execFile);

describe('hostile paths on the real program', () => {

  const suite = programForSuite('lb-hostile-');

  it('refuses a write through a link planted at the chosen name, and writes nothing', async () => {
    const elsewhere = path.join(suite.work, 'elsewhere');
    await mkdir(elsewhere);
    const chosen = path.join(suite.work, 'new.png');
    assert.deepEqual(await chooseInSaveDialog(suite.app, chosen), { ok: true, value: chosen });
    await symlink(path.join(elsewhere, 'x'), chosen);

    const answers = await suite.app.executeAsync(async (file) => {
      const invoke = window.__HOST_INTERNALS__.invoke;
      const settle = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
      const headers = (options) => ({ headers: { path: encodeURIComponent(file), options } });
      return [
        await settle(invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]), headers('{"append":true}'))),
        await settle(invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]), headers('undefined'))),
        await settle(invoke('plugin:fs|open', { path: file, options: { write: true, create: true } })),
      ];
    }, chosen);
    for (const answer of answers) {
      assert.equal(answer.ok, false, JSON.stringify(answer));
      assert.match(answer.error, /symbolic link/);
      assert.ok(answer.error.includes(`"${chosen}"`), answer.error);
    }
    assert.deepEqual(await readdir(elsewhere), []);
  });

  // Last: it closes the window.
  it('refuses four opens of a chosen FIFO at once, still writes files, and closes promptly', async () => {
    const card = path.join(suite.work, 'card.png');
    const fifo = path.join(suite.work, 'pipe');
    assert.deepEqual(await chooseInSaveDialog(suite.app, card), { ok: true, value: card });
    await run('mkfifo', [fifo]);
    assert.deepEqual(await chooseInSaveDialog(suite.app, fifo), { ok: true, value: fifo });

    const { opens, write } = await suite.app.executeAsync(
      async (fifoPath, cardPath) => {
        const invoke = window.__HOST_INTERNALS__.invoke;
        const settle = (call) => call.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
        const noAnswer = (ms) => new Promise((resolve) => setTimeout(() => resolve({ ok: false, error: 'no answer' }), ms));
        const pending = [1, 2, 3, 4].map(() =>
          settle(invoke('plugin:fs|open', { path: fifoPath, options: { read: true } })),
        );
        const written = await Promise.race([
          settle(
            invoke('plugin:fs|write_file', new Uint8Array([7, 8, 9]), {
              headers: { path: encodeURIComponent(cardPath), options: 'undefined' },
            }),
          ),
          noAnswer(60000),
        ]);
        const opened = await Promise.race([Promise.all(pending), noAnswer(60000)]);
        return { opens: opened, write: written };
      },
      fifo,
      card,
    );
    assert.deepEqual(write, { ok: true, value: null }, 'an ordinary file command still answers');
    assert.deepEqual([...(await readFile(card))], [7, 8, 9]);
    assert.ok(Array.isArray(opens), `the opens were answered: ${JSON.stringify(opens)}`);
    for (const open of opens) {
      assert.equal(open.ok, false, JSON.stringify(open));
      assert.match(open.error, /FIFO/);
    }

    const took = await closeWindowAndTimeExit(suite.app);
    assert.notEqual(took, null, 'the program ended after its window was closed');
  });
});
