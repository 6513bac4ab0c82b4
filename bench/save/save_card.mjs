// The save road on the real program, under Xvfb:
//  1. a 3840×2160 card saved as PNG and as WebP, from the click on
//     "Save (PNG/WebP)" to the file on disk, against the page's own PNG
//     encoding of the same canvas in the same run;
//  2. "write_file" bodies of 1, 8 and 32 MiB sent from the page, against
//     writing the same bytes with plain write(2) in the same run.
// Run: LB_BINARY=build/lumetta-brevox xvfb-run -a -s "-screen 0 3000x2400x24" node bench/save/save_card.mjs
import { execFile } from 'node:child_process';
import { closeSync, openSync, writeSync } from 'node:fs';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { startApp } from '../../tests/e2e/harness.mjs';

process.env.LB_BINARY ??= path.join(process.env.LB_BUILD_DIR ?? 'build', 'lumetta-brevox');
const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ROUNDS = 5;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function visibleWindows() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.*']).catch(() => ({ stdout: '' }));
  return stdout.split('\n').filter(Boolean);
}

async function newDialog(known) {
  for (const deadline = Date.now() + 20000; Date.now() < deadline; await sleep(50)) {
    for (const id of await visibleWindows()) {
      if (known.has(id)) continue;
      const { stdout } = await run('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }));
      if (Number(stdout.match(/Width:\s+(\d+)/)?.[1] ?? 0) > 100 && /IsViewable/.test(stdout)) return id;
    }
  }
  throw new Error('no save dialog appeared');
}

async function identity(file) {
  const info = await stat(file).catch(() => null);
  return info ? `${info.ino}:${info.mtimeMs}` : null;
}

const app = await startApp();
const work = await mkdtemp(path.join(tmpdir(), 'lb-save-bench-'));
try {
  // Clicks Save and answers the dialog with `file`; resolves the times from
  // the click and from the answer to the file on disk, in ms.
  async function saveCard(file) {
    const previous = await identity(file);
    const known = new Set(await visibleWindows());
    const clicked = performance.now();
    await app.execute(() =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Save (PNG/WebP)')).click(),
    );
    const dialog = await newDialog(known);
    const shown = performance.now();
    await sleep(700); // the name field takes keys only once the dialog has settled
    await run('xdotool', ['windowfocus', '--sync', dialog]);
    await run('xdotool', ['key', 'ctrl+a']);
    await run('xdotool', ['type', '--delay', '2', file]);
    await sleep(600);
    const waited = performance.now() - shown;
    await run('xdotool', ['key', 'Return']);
    let answered = performance.now();
    let robot = waited;
    if (previous !== null) {
      known.add(dialog);
      const question = await newDialog(known);
      await sleep(300);
      await run('xdotool', ['windowfocus', '--sync', question]);
      await run('xdotool', ['key', 'Return']);
      robot += performance.now() - answered;
      answered = performance.now();
    }
    while ((await identity(file)) === previous) await sleep(5);
    const done = performance.now();
    // The pauses made for the typing robot are no part of the program's time.
    return { fromClick: done - clicked - robot, fromAnswer: done - answered };
  }

  await app.execute(() => {
    for (const [id, value] of [['width-input', 3840], ['height-input', 2160]]) {
      const input = document.getElementById(id);
      input.value = String(value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await sleep(500);

  // The baseline: the page's canvas encoding PNG and the base64 turned into bytes.
  const encodeOnly = await app.executeAsync(async (rounds) => {
    const canvas = document.querySelector('canvas');
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      const text = atob(canvas.toDataURL('image/png').split(',')[1]);
      const bytes = new Uint8Array(text.length);
      for (let k = 0; k < text.length; k++) bytes[k] = text.charCodeAt(k);
      times.push(performance.now() - start);
    }
    return { size: [canvas.width, canvas.height], times };
  }, ROUNDS);
  const encodeMs = median(encodeOnly.times);
  console.log(`card ${encodeOnly.size.join('×')}: page PNG encoding alone ${encodeMs.toFixed(0)} ms (median of ${ROUNDS})`);

  for (const extension of ['png', 'webp']) {
    const file = path.join(work, `card.${extension}`);
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) rounds.push(await saveCard(file));
    const fromClick = median(rounds.map((r) => r.fromClick));
    const fromAnswer = median(rounds.map((r) => r.fromAnswer));
    const { size } = await stat(file);
    console.log(
      `save ${extension.toUpperCase()}: click to file ${fromClick.toFixed(0)} ms, dialog answer to file ` +
        `${fromAnswer.toFixed(0)} ms (${(size / 1e6).toFixed(2)} MB); ratio to the page's PNG encoding ${(fromAnswer / encodeMs).toFixed(2)}`,
    );
  }

  // Transfer: admit one file through the dialog, then send bodies to it.
  const target = path.join(work, 'transfer.bin');
  await saveCard(target);
  for (const mib of [1, 8, 32]) {
    const pageMs = await app.executeAsync(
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
        return times.sort((a, b) => a - b)[Math.floor(rounds / 2)];
      },
      target,
      mib << 20,
      ROUNDS,
    );
    const bytes = Buffer.alloc(mib << 20, 7);
    const plainTimes = [];
    for (let i = 0; i < ROUNDS; i++) {
      const start = performance.now();
      const fd = openSync(path.join(work, 'plain.bin'), 'w');
      for (let done = 0; done < bytes.length; ) done += writeSync(fd, bytes, done);
      closeSync(fd);
      plainTimes.push(performance.now() - start);
    }
    const plainMs = median(plainTimes);
    const rate = (ms) => ((mib * 1048576) / 1e6 / (ms / 1e3)).toFixed(1);
    console.log(
      `write_file ${String(mib).padStart(2)} MiB from the page: ${pageMs.toFixed(1)} ms, ${rate(pageMs)} MB/s; ` +
        `write(2) ${plainMs.toFixed(1)} ms, ${rate(plainMs)} MB/s; ratio ${(pageMs / plainMs).toFixed(1)}`,
    );
  }
} finally {
  await app.stop();
  await rm(work, { recursive: true, force: true });
}
