// Look: measures, the two palettes and how the card is fitted into its box.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pageFixture, settled } from './harness.mjs';

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

const PALETTES = {
  light: {
    surface: 'oklch(1 0 0)',
    page: 'oklch(0.98 0 0)',
    line: 'oklch(0.95 0 0)',
    text: 'oklch(0.21 0.006 285.885)',
    primary: 'oklch(0.45 0.24 277.023)',
    onPrimary: 'oklch(0.93 0.034 272.788)',
    error: 'oklch(0.71 0.194 13.428)',
  },
  dark: {
    surface: 'oklch(0.2533 0.016 252.42)',
    page: 'oklch(0.2326 0.014 253.1)',
    line: 'oklch(0.2115 0.012 254.09)',
    text: 'oklch(0.97807 0.029 256.847)',
    primary: 'oklch(0.58 0.233 277.117)',
    onPrimary: 'oklch(0.96 0.018 272.314)',
    error: 'oklch(0.71 0.194 13.428)',
  },
};

// [selector, property, palette role] for every place a role shows.
const ROLE_USES = [
  ['html', 'backgroundColor', 'surface'],
  ['main', 'backgroundColor', 'page'],
  ['main', 'color', 'text'],
  ['aside', 'backgroundColor', 'surface'],
  ['aside', 'borderRightColor', 'line'],
  ['#text-input', 'backgroundColor', 'surface'],
  ['#font-family-select', 'backgroundColor', 'surface'],
  ['#bg-color-input', 'borderTopColor', 'line'],
  ['#text-color-input', 'borderTopColor', 'line'],
  ['aside button.btn-primary', 'backgroundColor', 'primary'],
  ['aside button.btn-primary', 'color', 'onPrimary'],
  ['#font-size-input', 'color', 'primary'],
];

function computed(page, rows) {
  return page.evaluate(
    (rows) => rows.map(([selector, property, pseudo]) => getComputedStyle(document.querySelector(selector), pseudo)[property]),
    rows,
  );
}

describe('palette', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`uses the ${colorScheme} values for every role`, async () => {
      const { page, close } = await fixture.open({ colorScheme });
      const palette = PALETTES[colorScheme];
      const values = await computed(page, ROLE_USES);
      assert.deepEqual(
        ROLE_USES.map(([selector, property], i) => `${selector} ${property} ${values[i]}`),
        ROLE_USES.map(([selector, property, role]) => `${selector} ${property} ${palette[role]}`),
      );
      const [fileButton, label, fieldBorder, box] = await computed(page, [
        ['#file-input', 'backgroundColor', '::file-selector-button'],
        ['label[for=text-input]', 'color'],
        ['#text-input', 'borderTopColor'],
        ['.canvas-container', 'backgroundColor'],
      ]);
      assert.equal(fileButton, palette.page);
      // Labels and field borders mix the text colour with transparency.
      assert.match(label, / \/ 0\.6\)$/);
      assert.match(fieldBorder, / \/ 0\.2\)$/);
      assert.equal(box, 'rgb(255, 255, 255)');
      await close();
    });
  }

  it('follows a change of the system preference while open', async () => {
    const { page, close } = await fixture.open({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await computed(page, [['main', 'backgroundColor'], ['.canvas-container', 'backgroundColor']]), [
      PALETTES.dark.page,
      'rgb(255, 255, 255)',
    ]);
    await close();
  });

  it('declares both colour schemes on the root and uses the system sans-serif stack', async () => {
    const { page, close } = await fixture.open({ colorScheme: 'dark' });
    const [scheme, font, lineHeight] = await computed(page, [
      ['html', 'colorScheme'],
      ['html', 'fontFamily'],
      ['html', 'lineHeight'],
    ]);
    assert.equal(scheme, 'light dark');
    assert.match(font, /^ui-sans-serif, system-ui, sans-serif, /);
    assert.equal(lineHeight, '24px');
    await close();
  });
});

describe('measures', () => {
  const MEASURES = [
    ['aside', 'width', '256px'],
    ['aside', 'zIndex', '10'],
    ['aside', 'overflowY', 'auto'],
    ['aside', 'borderRightWidth', '1px'],
    ['aside', 'boxShadow', /rgba\(0, 0, 0, 0\.1\) 0px 10px 15px -3px, rgba\(0, 0, 0, 0\.1\) 0px 4px 6px -4px$/],
    ['aside > div', 'paddingTop', '12px'],
    ['aside > div', 'paddingLeft', '12px'],
    ['label[for=text-input]', 'fontSize', '12px'],
    ['label[for=text-input]', 'lineHeight', '16px'],
    ['label[for=text-input]', 'fontWeight', '700'],
    ['label[for=text-input]', 'paddingTop', '4px'],
    ['label[for=text-input]', 'paddingBottom', '4px'],
    ['label[for=text-input]', 'whiteSpace', 'nowrap'],
    ['#text-input', 'height', '32px'],
    ['#text-input', 'fontSize', '12px'],
    ['#text-input', 'paddingLeft', '12px'],
    ['#text-input', 'borderRadius', '4px'],
    ['#width-input', 'height', '32px'],
    ['#file-input', 'height', '24px'],
    ['#file-input', 'fontSize', '11px'],
    ['#file-input', 'lineHeight', '16px'],
    ['#bg-color-input', 'height', '32px'],
    ['#bg-color-input', 'cursor', 'pointer'],
    ['#bg-color-input', 'borderRadius', '4px'],
    ['#font-family-select', 'height', '32px'],
    ['#font-family-select', 'paddingLeft', '12px'],
    ['#font-family-select', 'paddingRight', '28px'],
    ['aside button.btn-primary', 'height', '32px'],
    ['aside button.btn-primary', 'fontSize', '12px'],
    ['aside button.btn-primary', 'fontWeight', '600'],
    ['aside button.btn-primary', 'marginTop', '16px'],
    ['aside button.btn-primary', 'boxShadow', /rgba\(0, 0, 0, 0\.1\) 0px 1px 3px 0px, rgba\(0, 0, 0, 0\.1\) 0px 1px 2px -1px$/],
    ['section', 'paddingTop', '16px'],
    ['section', 'position', 'relative'],
    ['section', 'overflowY', 'auto'],
    ['.canvas-container', 'maxWidth', '95%'],
    ['.canvas-container', 'maxHeight', '95%'],
    ['.canvas-container', 'borderRadius', '4px'],
    ['.canvas-container', 'overflowX', 'hidden'],
    ['.canvas-container', 'boxShadow', /rgba\(0, 0, 0, 0\.25\) 0px 25px 50px -12px$/],
    ['canvas', 'display', 'block'],
    ['canvas', 'maxWidth', '100%'],
    ['canvas', 'maxHeight', '100%'],
  ];

  it('sizes the panel, labels, controls and box as designed', async () => {
    const { page, close } = await fixture.open();
    const values = await computed(page, MEASURES);
    for (const [i, [selector, property, expected]] of MEASURES.entries()) {
      const where = `${selector} ${property}`;
      if (expected instanceof RegExp) assert.match(values[i], expected, where);
      else assert.equal(values[i], expected, where);
    }
    const spacing = await page.evaluate(() => {
      const groups = [...document.querySelector('aside > div').children];
      return groups.slice(1).map((g, i) => Math.round(g.getBoundingClientRect().top - groups[i].getBoundingClientRect().bottom));
    });
    assert.ok(spacing.slice(0, -1).every((gap) => gap === 12), `gaps ${spacing}`);
    assert.equal(spacing.at(-1), 12 + 16, 'the save button sits 1rem further down');
    await close();
  });

  it('fills the window exactly, and the panel scrolls on its own in a low window', async () => {
    const { page, close } = await fixture.open({ viewport: { width: 900, height: 260 } });
    const fit = await page.evaluate(() => {
      const aside = document.querySelector('aside');
      aside.scrollTop = 100;
      return {
        page: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
        main: document.querySelector('main').getBoundingClientRect().height,
        aside: aside.getBoundingClientRect().height,
        scrolled: aside.scrollTop,
      };
    });
    assert.deepEqual(fit, { page: [260, 900], main: 260, aside: 260, scrolled: 100 });
    await close();
  });
});

describe('fitting the card', () => {
  const entry = (width, height) =>
    JSON.stringify({ text: 'x', width, height, bgColor: '#ffffff', textColor: '#000000', fontSize: 20, fontFamily: 'Roboto' });

  const CASES = [
    { name: 'shows a small card at its own size, centred', width: 300, height: 200 },
    { name: 'scales a wide card down to the box width, keeping its proportions', width: 4000, height: 1000 },
    { name: 'scales a tall card down to the box height, keeping its proportions', width: 500, height: 3000 },
  ];
  for (const { name, width, height } of CASES) {
    it(name, async () => {
      const { page, close } = await fixture.open({ stored: entry(width, height), viewport: { width: 1280, height: 800 } });
      await settled(page);
      const box = await page.evaluate(() => {
        const rect = (e) => e.getBoundingClientRect();
        const section = document.querySelector('section');
        const s = getComputedStyle(section);
        return {
          canvas: rect(document.querySelector('canvas')).toJSON(),
          area: rect(section).toJSON(),
          inner: [section.clientWidth - parseFloat(s.paddingLeft) * 2, section.clientHeight - parseFloat(s.paddingTop) * 2],
        };
      });
      const limit = [box.inner[0] * 0.95, box.inner[1] * 0.95];
      const scale = Math.min(1, limit[0] / width, limit[1] / height);
      assert.ok(Math.abs(box.canvas.width - width * scale) < 1, `width ${box.canvas.width} vs ${width * scale}`);
      assert.ok(Math.abs(box.canvas.height - height * scale) < 1, `height ${box.canvas.height} vs ${height * scale}`);
      const centre = [box.canvas.x + box.canvas.width / 2, box.canvas.y + box.canvas.height / 2];
      assert.ok(Math.abs(centre[0] - (box.area.x + box.area.width / 2)) < 1, 'centred across');
      assert.ok(Math.abs(centre[1] - (box.area.y + box.area.height / 2)) < 1, 'centred down');
      await close();
    });
  }
});
