// Writes that the page sends to one file at once, on the real program: each
// file ends as one whole write, never a mix of two.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { link, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';

import { programForSuite } from './harness.mjs';
import { chooseInSaveDialog } from './save_dialog.mjs';
import { untilTrue } from './waiting.mjs';

const MiB = 1 << 20;

// Holds every pwrite(2) of the program to `file` back by 0.2 s, so that
// writes sent together overlap in time; resolves to a function that ends it.
async function slowWritesTo(pids, file) {
  const args = ['-f', '-qq', '-o', '/dev/null', '-P', file, '-e', 'trace=pwrite64', '-e', 'inject=pwrite64:delay_exit=200000'];
  for (const pid of pids) args.push('-p', String(pid));
  const strace = spawn('strace', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let attached = false;
  let log = '';
  strace.stderr.on('data', (chunk) => (log += chunk));
  let failed;
  strace.on('spawn', () => (attached = true));
  strace.on('error', (error) => (failed = error));
  await untilTrue('strace to start', 60000, async () => attached || failed || strace.exitCode !== null);
  if (failed) throw new Error(`this test needs strace: ${failed.message}`);
  if (strace.exitCode !== null) throw new Error(`strace ended: ${log}`);
  return async () => {
    strace.kill('SIGINT');
    await new Promise((resolve) => (strace.exitCode !== null ? resolve() : strace.once('exit', resolve)));
  };
}

// Sends one write_file per [letter, size] at once and waits for all.
function writeAtOnce(app, file, writes) {
  return app.executeAsync(
    async (target, list) => {
      const invoke = window.__HOST_INTERNALS__.invoke;
      const headers = { headers: { path: encodeURIComponent(target), options: 'undefined' } };
      const calls = list.map(([letter, size]) =>
        invoke('plugin:fs|write_file', new Uint8Array(size).fill(letter.charCodeAt(0)), headers).then(
          () => ({ ok: true }),
          (error) => ({ ok: false, error: String(error) }),
        ),
      );
      return Promise.all(calls);
    },
    file,
    writes,
  );
}

// The file as runs of one byte: "8388608 x B".
function runsOf(bytes) {
  const runs = [];
  for (let at = 0; at < bytes.length; ) {
    let end = at;
    while (end < bytes.length && bytes[end] === bytes[at]) end++;
    runs.push(`${end - at} x ${bytes[at] === 0 ? 'NUL' : String.fromCharCode(bytes[at])}`);
    at = end;
  }
  return runs.join(' + ') || 'nothing';
}

describe('writes to one file at once on the real program', () => {

  const suite = programForSuite('lb-write-order-');

  const writes = [['A', 16 * MiB], ['B', 8 * MiB], ['C', 2 * MiB], ['D', 12 * MiB]];

  // The writes in another order each time; every one answers, and the file
  // (and its other name) ends as the last one sent, whole.
  async function oneTrial(file, trial, inPlace) {
    const order = writes.map((_, i) => writes[(i + trial) % writes.length]);
    const answers = await writeAtOnce(suite.app, file, order);
    assert.deepEqual(answers, order.map(() => ({ ok: true })), JSON.stringify(answers));
    const bytes = await readFile(file);
    const [letter, size] = order.at(-1);
    const last = bytes.length === size && bytes.every((b) => b === letter.charCodeAt(0));
    assert.ok(last, `trial ${trial}: the file holds ${runsOf(bytes)}, not ${size} x ${letter}`);
    if (inPlace) assert.ok(bytes.equals(await readFile(path.join(suite.work, 'other-name.png'))), 'the other name reads otherwise');
  }

  // A small body is read at once and a large one on a worker: the small one
  // sent later must still be the one left.
  it('leaves the file as the last write sent when a large one goes just before a small one', async () => {
    const file = path.join(suite.work, 'newest.png');
    await writeFile(file, 'old');
    assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
    for (const size of [1 * MiB, 16 * MiB, 64 * MiB]) {
      const answers = await writeAtOnce(suite.app, file, [['B', size], ['s', 10]]);
      assert.deepEqual(answers, [{ ok: true }, { ok: true }], JSON.stringify(answers));
      const bytes = await readFile(file);
      assert.equal(runsOf(bytes), '10 x s', `after ${size} bytes and then 10`);
    }
  });

  const cases = [
    { why: 'a file replaced whole', inPlace: false },
    { why: 'a file with a second hard link, written in place', inPlace: true },
  ];
  for (const { why, inPlace } of cases) {
    it(`leaves ${why} as exactly the last of the writes`, async () => {
      const file = path.join(suite.work, `${inPlace ? 'linked' : 'whole'}.png`);
      await writeFile(file, 'old');
      if (inPlace) await link(file, path.join(suite.work, 'other-name.png'));
      assert.deepEqual(await chooseInSaveDialog(suite.app, file), { ok: true, value: file });
      const stopSlowing = inPlace ? await slowWritesTo(suite.app.programPids, file) : async () => {};
      try {
        for (let trial = 0; trial < 4; trial++) await oneTrial(file, trial, inPlace);
      } finally {
        await stopSlowing();
      }
    });
  }
});
