// icons/make-icons.sh --check on copies of the icons folder: it passes where a
// file holds the same images in other bytes (another PNG encoding, either form
// of the icns 128 pixel image) and fails where an image differs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// The same ImageMagick the script picks.
const magick = ['convert-im6.q16', 'magick', 'convert'].find((name) => {
  try {
    execFileSync('bash', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
});

function rgba(file) {
  return execFileSync(magick, [file, '-depth', '8', 'RGBA:-'], { maxBuffer: 1 << 24 });
}

// icns: "icns", its length, then elements of a type, their length and data.
function icnsElements(bytes) {
  const elements = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at + 4);
    elements.push({ type: bytes.toString('latin1', at, at + 4), data: bytes.subarray(at + 8, at + length) });
    at += length;
  }
  return elements;
}

function icns(elements) {
  const parts = elements.map(({ type, data }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((sum, part) => sum + part.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

// The 128 pixel image as older png2icns writes it: it32 holds the red, green
// and blue planes run-length coded (here as literal runs of up to 128 bytes),
// t8mk the alpha plane.
function it32AndMask(pixels) {
  const count = pixels.length / 4;
  const runs = [Buffer.alloc(4)];
  for (let channel = 0; channel < 3; channel++) {
    const plane = Buffer.alloc(count);
    for (let i = 0; i < count; i++) plane[i] = pixels[4 * i + channel];
    for (let at = 0; at < count; at += 128) {
      const run = plane.subarray(at, at + 128);
      runs.push(Buffer.from([run.length - 1]), run);
    }
  }
  const mask = Buffer.alloc(count);
  for (let i = 0; i < count; i++) mask[i] = pixels[4 * i + 3];
  return [{ type: 'it32', data: Buffer.concat(runs) }, { type: 't8mk', data: mask }];
}

// Rewrites icon.icns with the elements of `types` (an image and its mask)
// replaced by `replacement`, or left out.
function replacing(dir, types, replacement) {
  const file = path.join(dir, 'icon.icns');
  const out = [];
  let replaced = false;
  for (const element of icnsElements(readFileSync(file))) {
    if (!types.includes(element.type)) out.push(element);
    else if (!replaced && replacement) out.push(...replacement);
    replaced ||= types.includes(element.type);
  }
  writeFileSync(file, icns(out));
}
const with128 = (dir, replacement) => replacing(dir, ['it32', 't8mk', 'ic07'], replacement);

const png128 = (dir) => readFileSync(path.join(dir, '128x128.png'));
const flipped128 = (dir) => {
  const flipped = path.join(dir, 'flipped.png');
  execFileSync(magick, [path.join(dir, '128x128.png'), '-flip', `PNG32:${flipped}`]);
  const bytes = readFileSync(flipped);
  rmSync(flipped);
  return bytes;
};

// The ico's directory entries are 16 bytes from byte 6; swapping two of them
// keeps every image and changes their order.
function swapIcoEntries(dir, a, b) {
  const file = path.join(dir, 'icon.ico');
  const bytes = readFileSync(file);
  const first = Buffer.from(bytes.subarray(6 + 16 * a, 6 + 16 * a + 16));
  bytes.copy(bytes, 6 + 16 * a, 6 + 16 * b, 6 + 16 * b + 16);
  first.copy(bytes, 6 + 16 * b);
  writeFileSync(file, bytes);
}

const ALL = ['32x32.png', '128x128.png', '128x128@2x.png', 'icon.icns', 'icon.ico',
  ...[16, 24, 32, 48, 64, 256].map((side) => `group/${side}.png`)];

// [what is done to the copy, whether the check passes, the files it names]
const cases = [
  ['nothing', () => {}, true, []],
  ['the 128 pixel icns image as a PNG (ic07)', (dir) => with128(dir, [{ type: 'ic07', data: png128(dir) }]), true, []],
  ['the 128 and 256 pixel icns images as PNGs (ic07, ic08)', (dir) => {
    with128(dir, [{ type: 'ic07', data: png128(dir) }]);
    replacing(dir, ['ic08'], [{ type: 'ic08', data: readFileSync(path.join(dir, 'group/256.png')) }]);
  }, true, []],
  ['the 128 pixel icns image as it32 + t8mk',
    (dir) => with128(dir, it32AndMask(rgba(path.join(dir, '128x128.png')))), true, []],
  ['a PNG encoded at another compression level', (dir) => {
    const file = path.join(dir, 'group/48.png');
    execFileSync(magick, [file, '-define', 'png:compression-level=1', `PNG32:${file}`]);
  }, true, []],
  ['another colour in the drawing', (dir) => {
    const file = path.join(dir, 'icon.svg');
    const drawing = readFileSync(file, 'utf8');
    const colour = /#[0-9a-f]{6}\b/i.exec(drawing)[0];
    writeFileSync(file, drawing.replaceAll(colour, colour === '#000000' ? '#ffffff' : '#000000'));
  }, false, ALL],
  ['the 128 pixel icns image upside down', (dir) => with128(dir, [{ type: 'ic07', data: flipped128(dir) }]),
    false, ['icon.icns']],
  ['no 128 pixel icns image', (dir) => with128(dir, null), false, ['icon.icns']],
  ['the ico\'s 16 and 24 pixel images in the other order', (dir) => swapIcoEntries(dir, 1, 2), false, ['icon.ico']],
  ['a group image missing', (dir) => rmSync(path.join(dir, 'group/64.png')), false, ['group/64.png']],
];

test('the icon check compares the images files hold, not their bytes', async (t) => {
  assert.ok(magick, 'ImageMagick is installed');
  const work = mkdtempSync(path.join(tmpdir(), 'lb-icons-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const check = (dir) => new Promise((done) => {
    execFile('bash', [path.join(dir, 'make-icons.sh'), '--check'], (error, stdout, stderr) =>
      done({ passed: !error, stdout, stderr }));
  });
  // Three at a time: each run renders every image again.
  const results = [];
  for (let first = 0; first < cases.length; first += 3) {
    results.push(...await Promise.all(cases.slice(first, first + 3).map(([, change], offset) => {
      const dir = path.join(work, String(first + offset));
      cpSync(path.join(root, 'icons'), dir, { recursive: true });
      change(dir);
      return check(dir);
    })));
  }
  cases.forEach(([name, , passes, named], i) => {
    const { passed, stdout, stderr } = results[i];
    assert.equal(passed, passes, `${name}:\n${stdout}${stderr}`);
    const differing = [...stderr.matchAll(/icons\/(\S+) differs/g)].map((match) => match[1]);
    assert.deepEqual(differing.sort(), [...named].sort(), `${name}: the files it names`);
  });
});
