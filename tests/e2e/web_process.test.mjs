// A crashed web process on the real program: the page comes back, and a
// process that keeps crashing ends the program with a clear message.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { makeDataDir, removeDataDir } from './data_folders.mjs';
import { descendantsNamed, spawnProgram } from './program.mjs';

// The program prints a probe line at each page load's second frame.
const PROBE = /startup-probe \d+/g;
const RELOADED = /the web process of the window "main" crashed; reloading its page\n/g;
const count = (text, pattern) => (text.match(pattern) ?? []).length;

async function killWebProcess(program) {
  let pids = [];
  for (const deadline = Date.now() + 60000; pids.length === 0 && Date.now() < deadline; ) {
    pids = await descendantsNamed(program.pid, 'WebKitWebProces');
    if (!pids.length) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(pids.length > 0, 'the program has a web process');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
}

describe('a crashed web process', () => {
  let dataDir;
  let program;
  before(async () => {
    dataDir = await makeDataDir();
  });
  after(async () => {
    await program?.kill();
    await removeDataDir(dataDir);
  });

  it('is replaced with the page reloaded, until it crashes three times within a minute', async () => {
    program = spawnProgram({ dataDir, env: { LUMETTA_BREVOX_STARTUP_PROBE: '1' } });
    await program.waitFor(PROBE);

    for (const crash of [1, 2]) {
      await killWebProcess(program);
      await program.waitFor(new RegExp(`(${PROBE.source}[^]*){${crash + 1}}`));
      assert.equal(count(program.output(), RELOADED), crash, 'one line per reload');
    }

    await killWebProcess(program);
    const { code, signal } = await Promise.race([
      program.exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error('the program kept running')), 60000)),
    ]);
    assert.deepEqual({ code, signal }, { code: 101, signal: null });
    const output = program.output();
    assert.match(output, /the web process of the window "main" crashed 3 times within 60 seconds; giving up/);
    assert.equal(count(output, RELOADED), 2, 'no reload after giving up');
    assert.equal(count(output, PROBE), 3, 'no page load after giving up');
  });
});
