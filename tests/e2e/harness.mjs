// The program's start and stop around the end-to-end tests: one program for
// a describe block's tests, and closing its window as a user would.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';

import { alive } from './program.mjs';
import { sleep } from './waiting.mjs';
import { startApp } from './webdriver.mjs';

const execFileAsync = promisify(execFile);

// The program for the tests of one describe block, started before them and
// stopped after them, with a fresh folder for their files when
// `folderPrefix` is given ("<prefix>XXXXXX", removed after them). The object
// it returns holds `app` and `work` once the block's tests run.
export function programForSuite(folderPrefix) {
  const suite = {};
  before(async () => {
    suite.app = await startApp();
    if (folderPrefix) suite.work = await mkdtemp(path.join(tmpdir(), folderPrefix));
  });
  after(async () => {
    await suite.app?.stop();
    if (suite.work) await rm(suite.work, { recursive: true, force: true });
  });
  return suite;
}

// Closes the main window through the driver and answers how many
// milliseconds the program took to end, or null when it still ran after
// `timeoutMs`. Call app.stop() afterwards as usual.
export async function closeWindowAndTimeExit(app, timeoutMs = 60000) {
  const { stdout } = await execFileAsync('xdotool', ['getwindowpid', String(app.windowId)]);
  const pid = Number(stdout.trim());
  const started = Date.now();
  await fetch(`http://127.0.0.1:${app.port}/session/${app.sessionId}/window`, {
    method: 'DELETE',
    signal: AbortSignal.timeout(timeoutMs),
  }).catch(() => {});
  while (alive(pid)) {
    if (Date.now() - started > timeoutMs) return null;
    await sleep(50);
  }
  return Date.now() - started;
}
