import { describe, expect, it } from 'vitest';
import { cardFont, drawCard } from './drawCard.js';
import { ComposerSettings } from '../settings/settings.js';

// A canvas whose context records every call and property write, in order.
function recordingCanvas({ context = true } = {}) {
  const log = [];
  const ctx = new Proxy(
    {},
    {
      get: (_, name) => (...args) => log.push([name, ...args]),
      set: (_, name, value) => (log.push([`${String(name)}=`, value]), true),
    },
  );
  const canvas = {
    set width(value) {
      log.push(['width=', value]);
    },
    set height(value) {
      log.push(['height=', value]);
    },
    getContext: (type) => (log.push(['getContext', type]), context ? ctx : null),
  };
  return { canvas, log };
}

const card = { ...ComposerSettings };

describe('drawCard', () => {
  it('does nothing without a canvas or a 2D context', () => {
    expect(drawCard(undefined, card, null)).toBe(false);
    expect(drawCard(null, card, null)).toBe(false);
    const { canvas, log } = recordingCanvas({ context: false });
    expect(drawCard(canvas, card, null)).toBe(false);
    expect(log).toStrictEqual([['getContext', '2d']]);
  });

  it('sizes the bitmap, fills the colour, then sets and fills the centred text', () => {
    const { canvas, log } = recordingCanvas();
    expect(drawCard(canvas, card, null)).toBe(true);
    expect(log).toStrictEqual([
      ['getContext', '2d'],
      ['width=', 1200],
      ['height=', 630],
      ['fillStyle=', '#ffffff'],
      ['fillRect', 0, 0, 1200, 630],
      ['fillStyle=', '#000000'],
      ['font=', 'bold 100px "Roboto"'],
      ['textAlign=', 'center'],
      ['textBaseline=', 'middle'],
      ['fillText', 'Lumetta Brevox', 600, 315],
    ]);
  });

  it('stretches a picture over the whole card instead of the colour', () => {
    const { canvas, log } = recordingCanvas();
    const picture = { width: 10, height: 10 };
    drawCard(canvas, { ...card, width: 1920, height: 1080 }, picture);
    expect(log.slice(3, 4)).toStrictEqual([['drawImage', picture, 0, 0, 1920, 1080]]);
    expect(log.some(([name]) => name === 'fillRect')).toBe(false);
  });

  it('hands unchecked values straight to the canvas', () => {
    const { canvas, log } = recordingCanvas();
    drawCard(canvas, { ...card, width: null, height: '7', bgColor: 'nonsense', text: '' }, null);
    expect(log).toContainEqual(['width=', null]);
    expect(log).toContainEqual(['height=', '7']);
    expect(log).toContainEqual(['fillStyle=', 'nonsense']);
    expect(log.at(-1)).toStrictEqual(['fillText', '', 0, 3.5]);
  });
});

describe('cardFont', () => {
  it.each([
    [100, 'Roboto', 'bold 100px "Roboto"'],
    [10, 'Playfair Display', 'bold 10px "Playfair Display"'],
    [null, 'Roboto', 'bold nullpx "Roboto"'],
    [300, 'Bad"Name', 'bold 300px "Bad"Name"'],
  ])('%s and %s give %s', (size, family, expected) => {
    expect(cardFont(size, family)).toBe(expected);
  });
});
