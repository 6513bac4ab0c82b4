// Times one drawing of the card in the page, on the WebKitGTK engine the
// program runs on (the real program, driven through WebKitWebDriver), against
// ImageMagick's convert rendering the same card, in the same run.
//
//   LB_BINARY=build/lumetta-brevox xvfb-run -a -s "-screen 0 3000x2400x24" node bench/page/drawcard.mjs [--runs N]
//
// Page figures are medians of batches of drawings by the page's own drawing
// routine, each followed by a one-pixel readback so that the queued drawing
// is really rasterised (the engine's clock ticks in whole milliseconds). The
// keystroke figure runs the whole update: input event, drawing, and the
// settings write. The convert figures are one process rendering many cards,
// less the same process rendering none, per card: process start and font
// loading are not counted. Every figure is a median with its spread.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from '../../tests/e2e/webdriver.mjs';
import { ComposerSettings } from '../../frontend/src/settings/settings.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
process.env.LB_BINARY ??= join(process.env.LB_BUILD_DIR ?? join(root, 'build'), 'lumetta-brevox');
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
// The middle half of the values: their 25th to 75th percentile.
const quartiles = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return [at(0.25), at(0.75)];
};

const DEFAULT_CARD = { ...ComposerSettings };
const BIG_CARD = { ...DEFAULT_CARD, width: 3840, height: 2160, fontSize: 300 };

// In the page: the drawing module itself, on the page's own canvas.
async function timePage(app, runs, drawingSource) {
  return app.executeAsync(async ({ runs, defaultCard, bigCard, drawingSource }) => {
    // The page's own drawing module, made a function here: the program's
    // page is served from its executable, and no module can be added to it.
    const { drawCard } = new Function(`${drawingSource.replace(/^export /gm, '')}; return { drawCard };`)();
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
  }, { runs, defaultCard: DEFAULT_CARD, bigCard: BIG_CARD, drawingSource });
}

// In the page: one keystroke in the Text field until the card is redrawn
// and the entry written (the write comes right after the drawing).
async function timeKeystroke(app, runs) {
  return app.executeAsync(async (runs) => {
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
    // Each sample is the mean of a batch: the engine's clock ticks in whole
    // milliseconds.
    const BATCH = 10;
    const samples = [];
    for (let i = 0; i < runs + 2; i++) {
      let total = 0;
      for (let j = 0; j < BATCH; j++) {
        field.value = j % 2 ? 'Lumetta Brevox' : 'Lumetta Brevo';
        const start = performance.now();
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((next) => setTimeout(next, 0));
        total += done - start;
      }
      if (i >= 2) samples.push(total / BATCH);
    }
    Storage.prototype.setItem = setItem;
    return samples;
  }, runs);
}

function convertOnce(args) {
  const start = process.hrtime.bigint();
  const run = spawnSync(CONVERT, args, { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`${CONVERT} failed: ${run.stderr || run.error}`);
  return elapsed;
}

// Per card: one process rendering `count` cards, less one rendering none.
function timeConvert(cardArgs, count, rounds) {
  const many = [];
  for (let i = 0; i < count; i++) many.push('(', ...cardArgs, ')');
  const samples = [];
  for (let i = 0; i < rounds + 1; i++) {
    const empty = convertOnce(['-size', '1x1', 'xc:none', 'null:']);
    const full = convertOnce([...many, 'null:']);
    if (i >= 1) samples.push((full - empty) / count);
  }
  return samples;
}

const textArgs = (card) => [
  '-font', 'DejaVu-Sans-Bold',
  '-pointsize', String(card.fontSize),
  '-fill', card.textColor,
  '-gravity', 'center',
  '-annotate', '+0+0', card.text,
];

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'lb-bench-page-'));
  const app = await startApp();
  try {
    const drawingSource = readFileSync(join(root, 'frontend/src/drawing/drawCard.js'), 'utf8');
    const pageTimes = await timePage(app, RUNS, drawingSource);
    const keystroke = await timeKeystroke(app, Math.max(20, RUNS >> 2));

    // The same picture for convert, in its own pixel cache form so that
    // decoding a file is not part of its time either.
    const picture = join(work, 'picture');
    const made = spawnSync(CONVERT, [
      '-size', `${BIG_CARD.width}x${BIG_CARD.height}`,
      'gradient:#204080-#ffa00080', `${picture}.mpc`,
    ]);
    if (made.status !== 0) throw new Error(`${CONVERT} could not make the picture: ${made.stderr}`);
    const convertRounds = Math.max(7, RUNS >> 5);
    const convertSmall = timeConvert(
      ['-size', `${DEFAULT_CARD.width}x${DEFAULT_CARD.height}`, `xc:${DEFAULT_CARD.bgColor}`, ...textArgs(DEFAULT_CARD)],
      50,
      convertRounds,
    );
    const convertBig = timeConvert(
      [`${picture}.mpc`, '-resize', `${BIG_CARD.width}x${BIG_CARD.height}!`, ...textArgs(BIG_CARD)],
      5,
      convertRounds,
    );

    const rows = [
      ['drawCard 1200x630, colour', pageTimes.small, convertSmall],
      ['drawCard 3840x2160, picture', pageTimes.big, convertBig],
      ['keystroke redraw 1200x630', keystroke, convertSmall],
    ];
    const cell = (values, digits) => {
      const [low, high] = quartiles(values);
      return `${median(values).toFixed(digits)} (${low.toFixed(digits)}–${high.toFixed(digits)})`;
    };
    console.log('medians in ms, with the middle half of the samples (25th–75th percentile)');
    console.log('case                          page (WebKitGTK)          convert per card          convert/page');
    for (const [name, pageMs, convertMs] of rows) {
      console.log(
        `${name.padEnd(29)} ${cell(pageMs, 3).padEnd(25)} ${cell(convertMs, 2).padEnd(25)} ${(median(convertMs) / median(pageMs)).toFixed(1).padStart(12)}`,
      );
    }
    const redraw = median(keystroke);
    console.log(
      `keystroke redraw: ${redraw.toFixed(3)} ms = ${(redraw / FRAME_MS).toFixed(3)} of a 60 Hz frame; ` +
        `goal under ${GOAL_MS} ms: ${redraw < GOAL_MS ? 'met' : 'NOT met'}`,
    );
    const result = Object.fromEntries(
      rows.map(([name, pageMs, convertMs]) => [
        name,
        { pageMs: median(pageMs), convertMs: median(convertMs), ratio: median(convertMs) / median(pageMs) },
      ]),
    );
    console.log(JSON.stringify(result));
  } finally {
    await app.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
