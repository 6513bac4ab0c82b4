// The save road on the real program, under Xvfb:
//  1. a 3840×2160 card over a picture saved as PNG and as WebP through the
//     native dialog: the time from the dialog's answer (GTK taking its window
//     away; the time GTK takes to close the dialog before is not counted) to
//     the file on disk, with the user taking 2 s in the dialog; and again with the
//     card changed while the dialog is open, so that nothing encoded before
//     the answer can be used, against the web view's own PNG encoding of the
//     same card on the page's thread in the same run; and the longest stall
//     of the page's thread during each save;
//  2. "write_file" bodies of 1 to 32 MiB sent from the page, against
//     writing the same bytes with write(2) and fsync(2) in the same run, and
//     the longest stall of the page's thread while they are sent.
// Figures are medians with their spread (min–max over the rounds).
// Run: LB_BINARY=build/lumetta-brevox xvfb-run -a -s "-screen 0 3000x2400x24" node bench/save/save_card.mjs
import { spawn } from 'node:child_process';
import { closeSync, fsyncSync, openSync, writeSync } from 'node:fs';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { typeIntoNameField } from '../../tests/e2e/save_dialog.mjs';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { newVisibleWindow, pressUntil, visibleWindowIds } from '../../tests/e2e/x_windows.mjs';
import { chooseBackgroundPicture, keepConsoleErrors, setCardText, threadProbe } from '../../tests/e2e/page_scripts.mjs';

process.env.LB_BINARY ??= path.join(process.env.LB_BUILD_DIR ?? 'build', 'lumetta-brevox');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ROUNDS = Number(process.env.LB_SAVE_ROUNDS ?? 5);
const DIALOG_MS = 2000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values, digits = 0) =>
  `${median(values).toFixed(digits)} ms (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}, n=${values.length})`;

const app = await startApp();
const work = await mkdtemp(path.join(tmpdir(), 'lb-save-bench-'));
let fileCount = 0;
try {
  const consoleErrors = await keepConsoleErrors(app);

  // A photo-like picture, chosen in "BG Image" as a user would; the card
  // takes its size.
  await chooseBackgroundPicture(app, 3840, 2160, 'photo');
  await sleep(500);

  // The longest stall of the page's thread.
  const probe = threadProbe(app);
  const startProbe = probe.start;
  const stopProbe = async () => (await probe.stop()).longest;

  // Resolves to the time at which GTK takes the dialog's window away, which
  // it does once it has answered; the page's request is finished from the
  // same main loop turn.
  function whenUnmapped(windowId) {
    const spy = spawn('xev', ['-id', windowId, '-event', 'structure'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    const unmapped = new Promise((resolve) => {
      spy.stdout.on('data', (chunk) => {
        seen += chunk;
        if (/UnmapNotify|DestroyNotify/.test(seen)) resolve(performance.now());
      });
    });
    const started = new Promise((resolve) => setTimeout(resolve, 200));
    return { started, unmapped: unmapped.finally(() => spy.kill()) };
  }

  const setText = (text) => setCardText(app, text);

  // One save to a new file through the dialog, which stays open for
  // DIALOG_MS; `change` runs just before the answer.
  async function saveCard(extension, change) {
    const file = path.join(work, `card-${++fileCount}.${extension}`);
    const known = new Set(await visibleWindowIds());
    await startProbe();
    await app.execute(() =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Save (PNG/WebP)')).click(),
    );
    const dialog = await newVisibleWindow(known, 'the save dialog');
    const shown = Date.now();
    await typeIntoNameField(dialog, file);
    await sleep(Math.max(600, DIALOG_MS - (Date.now() - shown)));
    if (change) {
      // The redraw is the card's, not the save's: the stall is counted after it.
      await change();
      await stopProbe();
      await startProbe();
    }
    const closing = whenUnmapped(dialog);
    await closing.started;
    let answered = null;
    closing.unmapped.then((at) => (answered = at));
    await pressUntil(dialog, 'Return', 'the dialog to close', async () => answered !== null);
    while ((await stat(file).catch(() => null))?.size === undefined) await sleep(2);
    const written = performance.now();
    const stall = await stopProbe();
    const { size } = await stat(file).catch(async (error) => {
      const errors = await consoleErrors();
      throw new Error(`${file}: ${error.message}; the page logged ${JSON.stringify(errors)}`);
    });
    return { fromAnswer: written - answered, stall, size };
  }

  // The baseline: the web view's own PNG encoding of the same card on the
  // page's thread.
  const encodeTimes = await app.executeAsync(async (rounds) => {
    const canvas = document.querySelector('canvas');
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      times.push(performance.now() - start);
      await new Promise((next) => setTimeout(next, 50));
    }
    return times;
  }, ROUNDS);
  const encodeMs = median(encodeTimes);
  console.log(`card 3840×2160 over a picture: the web view's own PNG encoding ${spread(encodeTimes)}`);

  let text = 0;
  for (const extension of ['png', 'webp']) {
    const cases = {
      [`${DIALOG_MS / 1000} s in the dialog`]: undefined,
      'card changed before the answer': () => setText(`Lumetta Brevox ${++text}`),
    };
    for (const [name, change] of Object.entries(cases)) {
      const rounds = [];
      for (let i = 0; i < ROUNDS; i++) rounds.push(await saveCard(extension, change));
      const fromAnswer = rounds.map((r) => r.fromAnswer);
      const size = median(rounds.map((r) => r.size));
      console.log(
        `save ${extension.toUpperCase()}, ${name}: answer to file ${spread(fromAnswer)}, ` +
          `${(size / 1e6).toFixed(1)} MB; ratio to the own PNG encoding ${(median(fromAnswer) / encodeMs).toFixed(2)}; ` +
          `longest stall of the page's thread ${spread(rounds.map((r) => r.stall))}`,
      );
    }
  }

  // Transfer: admit one file through the dialog, then send bodies to it.
  const target = path.join(work, `card-${fileCount}.webp`);
  // The web view's own share of a save's stall: sending bytes that are
  // already encoded, as large as the PNG card (5.5 MB) and more.
  for (const mib of [1, 5.5, 8, 32]) {
    await startProbe();
    const pageTimes = await app.executeAsync(
      async (file, size, rounds) => {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * 131) & 255;
        const headers = { path: encodeURIComponent(file), options: 'undefined' };
        const times = [];
        for (let i = 0; i < rounds; i++) {
          const start = performance.now();
          await window.__HOST_INTERNALS__.invoke('plugin:fs|write_file', bytes, { headers });
          times.push(performance.now() - start);
        }
        return times;
      },
      target,
      mib * 1048576,
      ROUNDS,
    );
    const stall = await stopProbe();
    const bytes = Buffer.alloc(mib * 1048576, 7);
    const plainTimes = [];
    for (let i = 0; i < ROUNDS; i++) {
      const start = performance.now();
      const fd = openSync(path.join(work, 'plain.bin'), 'w');
      for (let done = 0; done < bytes.length; ) done += writeSync(fd, bytes, done);
      fsyncSync(fd);
      closeSync(fd);
      plainTimes.push(performance.now() - start);
    }
    const rate = (ms) => ((mib * 1048576) / 1e6 / (ms / 1e3)).toFixed(1);
    console.log(
      `write_file ${String(mib).padStart(3)} MiB from the page: ${spread(pageTimes, 1)}, ${rate(median(pageTimes))} MB/s; ` +
        `write(2)+fsync ${spread(plainTimes, 1)}, ${rate(median(plainTimes))} MB/s; ratio ${(median(pageTimes) / median(plainTimes)).toFixed(2)}; ` +
        `longest stall of the page's thread ${stall.toFixed(0)} ms`,
    );
  }
} finally {
  await app.stop();
  await rm(work, { recursive: true, force: true });
}
