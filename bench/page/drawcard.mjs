// Times one drawing of the card in the page (Debian's Chromium, headless)
// against ImageMagick's convert rendering the same card, in the same run.
//
//   node bench/page/drawcard.mjs [--runs N]
//
// Page figures are medians of many drawings, each followed by a one-pixel
// readback so that the queued drawing is really rasterised. The keystroke
// figure runs the whole update: input event, drawing, and the settings write. The convert
// figures are medians of whole runs of the program (start-up included),
// which is the baseline the page is compared with.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ensureBuilt,
  launchChromium,
  offlineContext,
  serveDist,
} from '../../frontend/tests/browser/harness.mjs';
import { ComposerSettings } from '../../frontend/src/settings/settings.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 200;
const CONVERT = existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
const FRAME_MS = 1000 / 60;
const GOAL_MS = 4;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const DEFAULT_CARD = { ...ComposerSettings };
const BIG_CARD = { ...DEFAULT_CARD, width: 3840, height: 2160, fontSize: 300 };

// In the page: the drawing module itself, on the page's own canvas.
async function timePage(page, runs) {
  return page.evaluate(async ({ runs, defaultCard, bigCard }) => {
    const { drawCard } = await import('/bench/drawCard.js');
    const canvas = document.querySelector('canvas');
    const ctx = canvas.getContext('2d');

    // A 3840x2160 picture decoded as the page decodes a chosen file.
    const source = new OffscreenCanvas(bigCard.width, bigCard.height);
    const sctx = source.getContext('2d');
    const gradient = sctx.createLinearGradient(0, 0, bigCard.width, bigCard.height);
    gradient.addColorStop(0, '#204080');
    gradient.addColorStop(1, 'rgba(255, 160, 0, 0.5)');
    sctx.fillStyle = gradient;
    sctx.fillRect(0, 0, bigCard.width, bigCard.height);
    const picture = new Image();
    picture.src = URL.createObjectURL(await source.convertToBlob({ type: 'image/png' }));
    await picture.decode();

    // The page's clock is coarse (0.1 ms): each sample is a batch of drawings.
    const time = (card, image, count, batch) => {
      const samples = [];
      for (let i = 0; i < count + 5; i++) {
        const start = performance.now();
        for (let j = 0; j < batch; j++) {
          drawCard(canvas, card, image);
          ctx.getImageData(0, 0, 1, 1);
        }
        if (i >= 5) samples.push((performance.now() - start) / batch);
      }
      return samples;
    };
    return {
      small: time(defaultCard, null, runs, 20),
      big: time(bigCard, picture, Math.max(20, runs >> 2), 2),
    };
  }, { runs, defaultCard: DEFAULT_CARD, bigCard: BIG_CARD });
}

// In the page: one keystroke in the Text field until the card is redrawn
// and the entry written (the write comes right after the drawing).
async function timeKeystroke(page, runs) {
  return page.evaluate(async (runs) => {
    const canvas = document.querySelector('canvas');
    const ctx = canvas.getContext('2d');
    const field = document.querySelector('#text-input');
    let done = 0;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (...args) {
      setItem.apply(this, args);
      ctx.getImageData(0, 0, 1, 1);
      done = performance.now();
    };
    const samples = [];
    for (let i = 0; i < runs + 10; i++) {
      field.value = i % 2 ? 'Lumetta Brevox' : 'Lumetta Brevo';
      const start = performance.now();
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((next) => setTimeout(next, 0));
      if (i >= 10) samples.push(done - start);
    }
    Storage.prototype.setItem = setItem;
    return samples;
  }, runs);
}

function timeConvert(args, runs) {
  const samples = [];
  for (let i = 0; i < runs + 2; i++) {
    const start = process.hrtime.bigint();
    const run = spawnSync(CONVERT, args, { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    if (run.status !== 0) throw new Error(`${CONVERT} failed: ${run.stderr || run.error}`);
    if (i >= 2) samples.push(elapsed);
  }
  return samples;
}

const textArgs = (card) => [
  '-font', 'DejaVu-Sans-Bold',
  '-pointsize', String(card.fontSize),
  '-fill', card.textColor,
  '-gravity', 'center',
  '-annotate', '+0+0', card.text,
  'null:',
];

async function main() {
  ensureBuilt();
  const work = mkdtempSync(join(tmpdir(), 'lb-bench-page-'));
  const server = await serveDist();
  const chrome = await launchChromium();
  try {
    const context = await offlineContext(chrome.browser, server.url, { viewport: { width: 1280, height: 800 } });
    const drawingModule = readFileSync(join(root, 'frontend/src/drawing/drawCard.js'), 'utf8');
    await context.route(`${server.url}/bench/drawCard.js`, (route) =>
      route.fulfill({ body: drawingModule, contentType: 'text/javascript' }),
    );
    const page = await context.newPage();
    await page.goto(`${server.url}/`);

    const pageTimes = await timePage(page, RUNS);
    const keystroke = await timeKeystroke(page, RUNS);

    // The same picture for convert, in its own pixel cache form so that
    // decoding a file is not part of its time either.
    const picture = join(work, 'picture');
    const made = spawnSync(CONVERT, [
      '-size', `${BIG_CARD.width}x${BIG_CARD.height}`,
      'gradient:#204080-#ffa00080', `${picture}.mpc`,
    ]);
    if (made.status !== 0) throw new Error(`${CONVERT} could not make the picture: ${made.stderr}`);
    const convertRuns = Math.max(10, RUNS >> 3);
    const convertSmall = timeConvert(
      ['-size', `${DEFAULT_CARD.width}x${DEFAULT_CARD.height}`, `xc:${DEFAULT_CARD.bgColor}`, ...textArgs(DEFAULT_CARD)],
      convertRuns,
    );
    const convertBig = timeConvert(
      [`${picture}.mpc`, '-resize', `${BIG_CARD.width}x${BIG_CARD.height}!`, ...textArgs(BIG_CARD)],
      Math.max(5, convertRuns >> 1),
    );

    const rows = [
      ['drawCard 1200x630, colour', median(pageTimes.small), median(convertSmall)],
      ['drawCard 3840x2160, picture', median(pageTimes.big), median(convertBig)],
      ['keystroke redraw 1200x630', median(keystroke), median(convertSmall)],
    ];
    console.log('case                          page ms  convert ms  convert/page');
    for (const [name, pageMs, convertMs] of rows) {
      console.log(
        `${name.padEnd(29)} ${pageMs.toFixed(3).padStart(7)}  ${convertMs.toFixed(2).padStart(10)}  ${(convertMs / pageMs).toFixed(1).padStart(12)}`,
      );
    }
    const redraw = median(keystroke);
    console.log(
      `keystroke redraw: ${redraw.toFixed(3)} ms = ${(redraw / FRAME_MS).toFixed(3)} of a 60 Hz frame; ` +
        `goal under ${GOAL_MS} ms: ${redraw < GOAL_MS ? 'met' : 'NOT met'}`,
    );
    const result = Object.fromEntries(
      rows.map(([name, pageMs, convertMs]) => [name, { pageMs, convertMs, ratio: convertMs / pageMs }]),
    );
    console.log(JSON.stringify(result));
    await context.close();
  } finally {
    await chrome.close();
    await server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
