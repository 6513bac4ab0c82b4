// The program's fatal start-up exits, on the real binary.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { makeDataDir, removeDataDir } from './data_folders.mjs';
import { runBinary } from './program.mjs';

function preloadLibrary() {
  const dir = process.env.LB_BUILD_DIR;
  assert.ok(dir, 'LB_BUILD_DIR must name the build tree');
  const library = path.join(dir, 'test-support', 'libfail-big-thread.so');
  assert.ok(existsSync(library), `${library} is built with the tests`);
  return library;
}

async function run(options) {
  const dataDir = await makeDataDir();
  try {
    return await runBinary({ ...options, dataDir });
  } finally {
    await removeDataDir(dataDir);
  }
}

describe('a failed start-up', () => {
  it('ends with exit code 101 and one report when the context thread cannot be created', async () => {
    const result = await run({ env: { LD_PRELOAD: preloadLibrary() } });
    assert.equal(result.timedOut, false);
    assert.equal(result.code, 101);
    assert.equal(
      result.stderr,
      "thread 'main' failed at src/lib:16:10:\nunable to create thread with 8MiB stack: Resource temporarily unavailable\n",
    );
  });

  const runFailures = [
    { why: 'there is no display at all', unset: ['DISPLAY', 'WAYLAND_DISPLAY'], says: /no display .*xvfb-run/ },
    { why: 'the display cannot be opened', env: { DISPLAY: ':54321' }, unset: ['WAYLAND_DISPLAY'], says: /cannot open the display DISPLAY=:54321/ },
  ];
  for (const { why, env, unset, says } of runFailures) {
    it(`ends with exit code 101 and the run-failure report when ${why}`, async () => {
      const result = await run({ env, unset });
      assert.equal(result.timedOut, false, 'it must not hang');
      assert.equal(result.code, 101);
      const lines = result.stderr.split('\n');
      assert.equal(lines[0], "thread 'main' failed at src/lib:17:6:");
      assert.ok(lines[1].startsWith('an error occurred running application: '), lines[1]);
      assert.match(lines[1], says);
      assert.equal(result.stderr.match(/failed at/g).length, 1);
    });
  }
});
