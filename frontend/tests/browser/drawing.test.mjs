// Drawing and the background picture, checked on the canvas's pixels.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_ENTRY, pageFixture, picturesEnded, settled, storedEntry, takeActivity } from './harness.mjs';

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

const entry = (changes) => JSON.stringify({ ...JSON.parse(DEFAULT_ENTRY), ...changes });

// Reads the card: its size, a few pixels, and the box around every pixel
// that differs from the top-left one.
function readCard(page, points = []) {
  return page.evaluate((points) => {
    const canvas = document.querySelector('canvas');
    const { width, height } = canvas;
    if (!width || !height) return { width, height };
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const at = (x, y) => [...data.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)];
    const corner = at(0, 0);
    let box = null;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (data[i] !== corner[0] || data[i + 1] !== corner[1] || data[i + 2] !== corner[2] || data[i + 3] !== corner[3]) {
          box ??= { left: x, right: x, top: y, bottom: y };
          box.left = Math.min(box.left, x);
          box.right = Math.max(box.right, x);
          box.top = Math.min(box.top, y);
          box.bottom = Math.max(box.bottom, y);
        }
      }
    }
    return { width, height, corner, box, points: points.map(([x, y]) => at(x, y)) };
  }, points);
}

const hex = (rgb) => [1, 3, 5].map((i) => parseInt(rgb.slice(i, i + 2), 16));

describe('the card', () => {
  const CARDS = [
    { name: 'the defaults', changes: {}, background: [255, 255, 255], text: [0, 0, 0] },
    { name: 'dark background, light text', changes: { bgColor: '#102030', textColor: '#ffcc00', text: 'Hi' }, background: [16, 32, 48], text: [255, 204, 0] },
    { name: 'a small card', changes: { width: 320, height: 180, fontSize: 40, text: 'Small' }, background: [255, 255, 255], text: [0, 0, 0] },
  ];
  for (const { name, changes, background, text } of CARDS) {
    it(`fills the background and centres the text: ${name}`, async () => {
      const { page, close } = await fixture.open({ stored: entry(changes) });
      const card = await readCard(page);
      const { width = 1200, height = 630, fontSize = 100 } = changes;
      assert.deepEqual([card.width, card.height], [width, height]);
      assert.deepEqual(card.corner, [...background, 255]);
      assert.ok(card.box, 'text pixels');
      const centre = [(card.box.left + card.box.right) / 2, (card.box.top + card.box.bottom) / 2];
      // Glyph side bearings move the ink a little off the pen's centre.
      assert.ok(Math.abs(centre[0] - width / 2) <= fontSize * 0.05, `across ${centre[0]}`);
      assert.ok(Math.abs(centre[1] - height / 2) <= fontSize * 0.2, `down ${centre[1]}`);
      assert.ok(card.box.bottom - card.box.top >= fontSize * 0.5, 'drawn at the font size');
      const inked = await page.evaluate((rgb) => {
        const c = document.querySelector('canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4) if (d[i] === rgb[0] && d[i + 1] === rgb[1] && d[i + 2] === rgb[2]) return true;
        return false;
      }, text);
      assert.ok(inked, 'some pixels carry the text colour');
      await close();
    });
  }

  it('gives the background alone for an empty text', async () => {
    const { page, close } = await fixture.open({ stored: entry({ text: '', bgColor: '#336699' }) });
    const card = await readCard(page);
    assert.deepEqual(card.corner, [51, 102, 153, 255]);
    assert.equal(card.box, null);
    await close();
  });

  it('cuts a text wider than the card at both edges', async () => {
    const { page, close } = await fixture.open({ stored: entry({ text: 'W'.repeat(40), fontSize: 200 }) });
    const card = await readCard(page);
    assert.deepEqual([card.box.left, card.box.right], [0, 1199]);
    await close();
  });

  it('gives an empty canvas when W is emptied', async () => {
    const { page, close } = await fixture.open();
    await page.fill('#width-input', '');
    await settled(page);
    assert.deepEqual(await readCard(page), { width: 0, height: 630 });
    await close();
  });

  const UNCHECKED = [
    { name: 'a colour the canvas refuses gives a black background', changes: { bgColor: 'no colour', text: '' }, corner: [0, 0, 0, 255], blank: true },
    { name: 'a text colour it refuses takes the background colour', changes: { textColor: 'no colour', bgColor: '#00ff00' }, corner: [0, 255, 0, 255], blank: true },
    { name: 'a size that is no number gives the small default font', changes: { fontSize: 'big' }, corner: [255, 255, 255, 255], maxInk: 16 },
    { name: 'a family with a quotation mark gives the small default font', changes: { fontFamily: 'A"B' }, corner: [255, 255, 255, 255], maxInk: 16 },
  ];
  for (const { name, changes, corner, blank, maxInk } of UNCHECKED) {
    it(`draws a stored value unchecked: ${name}`, async () => {
      const { page, messages, close } = await fixture.open({ stored: entry(changes) });
      const card = await readCard(page);
      assert.deepEqual(card.corner, corner);
      if (blank) assert.equal(card.box, null);
      if (maxInk) assert.ok(card.box && card.box.bottom - card.box.top < maxInk, JSON.stringify(card.box));
      assert.deepEqual(messages.map((m) => m.text()), []);
      await close();
    });
  }
});

// A 1920 by 1080 PNG: the left half transparent, the right half opaque blue.
async function makePicture(page, width = 1920, height = 1080) {
  const base64 = await page.evaluate(async ([width, height]) => {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#0000ff';
    ctx.fillRect(width / 2, 0, width / 2, height);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  }, [width, height]);
  return { name: `picture-${width}x${height}.png`, mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') };
}

async function choose(page, file) {
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction((width) => document.querySelector('canvas').width === width, file.width ?? 1920);
  await settled(page);
}

const panel = (page) =>
  page.evaluate(() => ({
    ids: ['width-input', 'height-input', 'bg-color-input'].filter((id) => document.getElementById(id)),
    values: ['width-input', 'height-input', 'bg-color-input'].map((id) => document.getElementById(id)?.value),
    remove: [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === 'Remove Image').length,
    files: [...document.querySelector('#file-input').files].map((f) => f.name),
  }));

describe('the background picture', () => {
  it('takes the picture size, swaps the size fields for Remove Image and keeps transparency', async () => {
    const { page, messages, close } = await fixture.open();
    const picture = await makePicture(page);
    await takeActivity(page);
    await choose(page, picture);
    assert.deepEqual(await panel(page), { ids: [], values: [undefined, undefined, undefined], remove: 1, files: [picture.name] });
    const { draws, writes } = await takeActivity(page);
    assert.equal(draws.length, 2);
    assert.deepEqual(writes, [entry({ width: 1920, height: 1080 })]);
    assert.equal(await storedEntry(page), entry({ width: 1920, height: 1080 }));
    const card = await readCard(page, [[100, 100], [1800, 100], [100, 1000]]);
    assert.deepEqual([card.width, card.height], [1920, 1080]);
    assert.deepEqual(card.points, [[0, 0, 0, 0], [0, 0, 255, 255], [0, 0, 0, 0]]);
    assert.ok(card.box && card.box.left < 960 && card.box.right > 960, 'text over the picture');
    const remove = await page.evaluate(() => {
      const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Remove Image');
      const s = getComputedStyle(b);
      return [s.color, s.backgroundColor, s.borderTopWidth === '0px' || s.borderTopColor.endsWith(' 0)'), s.fontSize, s.fontWeight, s.paddingTop, s.paddingLeft, s.marginTop, invisible(s.boxShadow)];
      function invisible(shadow) {
        return shadow === 'none' || shadow.replace(/(oklch|rgba)\([^)]*[/,] 0\)/g, '').indexOf('(') === -1;
      }
    });
    assert.deepEqual(remove, ['oklch(0.71 0.194 13.428)', 'rgba(0, 0, 0, 0)', true, '11px', '600', '2px', '8px', '4px', true]);
    assert.deepEqual(messages.map((m) => m.text()), []);
    await close();
  });

  it('gives the fields back with the picture size and the earlier colour on removal', async () => {
    const { page, close } = await fixture.open({ stored: entry({ bgColor: '#336699' }) });
    const picture = await makePicture(page);
    await choose(page, picture);
    await takeActivity(page);
    await page.click('text=Remove Image');
    await settled(page);
    assert.deepEqual(await panel(page), {
      ids: ['width-input', 'height-input', 'bg-color-input'],
      values: ['1920', '1080', '#336699'],
      remove: 0,
      files: [picture.name],
    });
    const { draws, writes } = await takeActivity(page);
    assert.equal(draws.length, 2);
    assert.deepEqual(writes, [entry({ width: 1920, height: 1080, bgColor: '#336699' })]);
    const card = await readCard(page, [[100, 100], [1800, 100]]);
    assert.deepEqual(card.points, [[51, 102, 153, 255], [51, 102, 153, 255]]);
    await close();
  });

  it('replaces a loaded picture with the next one chosen', async () => {
    const { page, close } = await fixture.open();
    await choose(page, await makePicture(page));
    const second = { ...(await makePicture(page, 640, 360)), width: 640 };
    await choose(page, second);
    assert.deepEqual((await readCard(page)).width, 640);
    assert.equal(await storedEntry(page), entry({ width: 640, height: 360 }));
    await close();
  });

  // `reads`: the files the page reads for the change (and then fails to decode).
  const IGNORED = [
    {
      name: 'a file that is not a picture',
      reads: 1,
      act: (page) => page.setInputFiles('#file-input', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') }),
    },
    {
      name: 'a change that leaves no file selected',
      reads: 0,
      act: (page) =>
        page.evaluate(() => {
          const input = document.querySelector('#file-input');
          input.value = '';
          input.dispatchEvent(new Event('change', { bubbles: true }));
        }),
    },
  ];
  for (const { name, reads, act } of IGNORED) {
    it(`changes nothing and says nothing for ${name}`, async () => {
      const { page, messages, close } = await fixture.open();
      await choose(page, await makePicture(page));
      await takeActivity(page);
      const before = await readCard(page, [[1800, 100]]);
      await act(page);
      assert.deepEqual(await picturesEnded(page, 1 + reads), { reads: 1 + reads, loaded: 1, failed: reads });
      await settled(page);
      assert.deepEqual(await takeActivity(page), { draws: [], writes: [] });
      assert.deepEqual(await readCard(page, [[1800, 100]]), before);
      assert.equal((await panel(page)).remove, 1);
      assert.deepEqual(messages.map((m) => m.text()), []);
      await close();
    });
  }

  it('ignores a non-picture file while no picture is loaded', async () => {
    const { page, messages, close } = await fixture.open();
    await takeActivity(page);
    await IGNORED[0].act(page);
    assert.deepEqual(await picturesEnded(page, 1), { reads: 1, loaded: 0, failed: 1 });
    await settled(page);
    assert.deepEqual(await takeActivity(page), { draws: [], writes: [] });
    assert.deepEqual((await panel(page)).ids, ['width-input', 'height-input', 'bg-color-input']);
    assert.deepEqual(messages.map((m) => m.text()), []);
    await close();
  });
});
