// The built files and the element contract of the composer page.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { distDir, pageFixture } from './harness.mjs';

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

const FAMILIES = [
  ['Roboto', 700], ['Montserrat', 900], ['Oswald', 700], ['Playfair Display', 900],
  ['Noto Sans JP', 900], ['Bungee'], ['Potta One'], ['Dela Gothic One'], ['RocknRoll One'],
  ['DotGothic16'], ['Hachi Maru Pop'], ['Kaisei Tokumin', 800], ['Kiwi Maru', 500],
  ['Reggae One'], ['Stick'], ['Train One'],
];

function builtFiles() {
  const assets = readdirSync(join(distDir, 'assets')).map((name) => `assets/${name}`);
  const top = readdirSync(distDir).filter((name) => name !== 'assets');
  return [...top, ...assets].sort();
}

describe('the build', () => {
  it('writes exactly the document, one script, one sheet and the two icons', () => {
    const files = builtFiles();
    assert.equal(files.length, 5, files.join(', '));
    assert.deepEqual(files.filter((f) => !f.startsWith('assets/')), ['favicon.svg', 'icons.svg', 'index.html']);
    assert.match(files.find((f) => f.endsWith('.js')), /^assets\/index-[\w-]{8}\.js$/);
    assert.match(files.find((f) => f.endsWith('.css')), /^assets\/index-[\w-]{8}\.css$/);
  });

  it('writes the document with no inline script or style', () => {
    const files = builtFiles();
    const script = files.find((f) => f.endsWith('.js'));
    const sheet = files.find((f) => f.endsWith('.css'));
    const expected = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/svg+xml" href="/favicon.svg" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>app</title>
    <script type="module" crossorigin src="/${script}"></script>
    <link rel="stylesheet" crossorigin href="/${sheet}">
  </head>
  <body>
    <div id="app"></div>
  </body>
</html>
`;
    assert.equal(readFileSync(join(distDir, 'index.html'), 'utf8'), expected);
  });

  it('starts the sheet with the web-font import of the sixteen families', () => {
    const sheet = builtFiles().find((f) => f.endsWith('.css'));
    const css = readFileSync(join(distDir, sheet), 'utf8');
    const match = /^@import (?:url\()?"(https:\/\/[^"/]+\/css2\?[^"]+)"\)?;/.exec(css);
    assert.ok(match, `first rule: ${css.slice(0, 120)}`);
    const query = FAMILIES.map(([name, weight]) => `family=${name.replaceAll(' ', '+')}${weight ? `:wght@${weight}` : ''}`);
    assert.equal(new URL(match[1]).search, `?${query.join('&')}&display=swap`);
  });

  it('keeps the module-preload shim and everything else in the one script', () => {
    const script = builtFiles().find((f) => f.endsWith('.js'));
    const js = readFileSync(join(distDir, script), 'utf8');
    assert.match(js, /relList[\s\S]{0,80}supports\(.modulepreload/);
    assert.doesNotMatch(js, /\bimport\s*\(|from\s*["']\.\//);
  });

  it('draws the icons: a 48 by 46 page icon and a sprite of six symbols', () => {
    const favicon = readFileSync(join(distDir, 'favicon.svg'), 'utf8');
    assert.match(favicon, /<svg[^>]*viewBox="0 0 48 46"/);
    const sprite = readFileSync(join(distDir, 'icons.svg'), 'utf8');
    const ids = [...sprite.matchAll(/<symbol[^>]*\bid="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(ids.sort(), ['bluesky-icon', 'discord-icon', 'documentation-icon', 'github-icon', 'social-icon', 'x-icon']);
  });
});

// Every control group: label text, then the control with its attributes.
const GROUPS = [
  { label: 'Text', id: 'text-input', tag: 'INPUT', attrs: { type: 'text', placeholder: 'Text...' } },
  { label: 'BG Image', id: 'file-input', tag: 'INPUT', attrs: { type: 'file', accept: 'image/*', multiple: null } },
  { label: 'W', id: 'width-input', tag: 'INPUT', attrs: { type: 'number', min: null, max: null, step: null } },
  { label: 'H', id: 'height-input', tag: 'INPUT', attrs: { type: 'number', min: null, max: null, step: null } },
  { label: 'BG Color', id: 'bg-color-input', tag: 'INPUT', attrs: { type: 'color' } },
  { label: 'Text Color', id: 'text-color-input', tag: 'INPUT', attrs: { type: 'color' } },
  { label: 'Size: 100px', id: 'font-size-input', tag: 'INPUT', attrs: { type: 'range', min: '10', max: '300', step: null } },
  { label: 'Font', id: 'font-family-select', tag: 'SELECT', attrs: { multiple: null } },
];

describe('the element tree', () => {
  it('mounts main > row > aside + section into #app', async () => {
    const { page, close } = await fixture.open();
    const shape = await page.evaluate(() => {
      const app = document.getElementById('app');
      const main = app.firstElementChild;
      const row = main.firstElementChild;
      return {
        appChildren: app.children.length,
        main: main.tagName,
        row: [...row.children].map((e) => e.tagName),
        box: document.querySelector('section > div.canvas-container > canvas') !== null,
        save: [...document.querySelectorAll('aside button')].map((b) => b.textContent.trim()),
        inline: document.querySelectorAll('script:not([src]), style').length,
      };
    });
    assert.deepEqual(shape, { appChildren: 1, main: 'MAIN', row: ['ASIDE', 'SECTION'], box: true, save: ['Save (PNG/WebP)'], inline: 0 });
    await close();
  });

  it('gives every control its label, id and attributes, in panel order', async () => {
    const { page, close } = await fixture.open();
    const found = await page.evaluate((names) => {
      return [...document.querySelectorAll('aside label')].map((label) => {
        const control = document.getElementById(label.htmlFor);
        const attrs = Object.fromEntries(names.map((n) => [n, control?.getAttribute(n) ?? null]));
        return {
          label: label.textContent,
          spans: label.querySelectorAll('span').length,
          id: label.htmlFor,
          tag: control?.tagName,
          next: label.nextElementSibling === control,
          attrs,
        };
      });
    }, ['type', 'placeholder', 'accept', 'multiple', 'min', 'max', 'step']);
    const expected = GROUPS.map(({ label, id, tag, attrs }) => ({
      label,
      spans: 1,
      id,
      tag,
      next: true,
      attrs: { type: null, placeholder: null, accept: null, multiple: null, min: null, max: null, step: null, ...attrs },
    }));
    assert.deepEqual(found, expected);
    await close();
  });

  it('lists the sixteen families in order, each shown in its own family', async () => {
    const { page, close } = await fixture.open();
    const options = await page.$$eval('#font-family-select option', (all) =>
      all.map((o) => [o.textContent, o.value, o.getAttribute('style')]),
    );
    assert.deepEqual(options, FAMILIES.map(([name]) => [name, name, `font-family: '${name}'`]));
    assert.equal(await page.inputValue('#font-family-select'), 'Roboto');
    await close();
  });

  it('shows no Remove Image button while no picture is loaded', async () => {
    const { page, close } = await fixture.open();
    assert.equal(await page.locator('button', { hasText: 'Remove Image' }).count(), 0);
    await close();
  });
});
