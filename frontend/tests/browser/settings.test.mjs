// Settings: restored at start, rewritten after every start and every change.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_ENTRY, pageFixture, settled, storedEntry, takeActivity } from './harness.mjs';

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

const entry = (changes) => JSON.stringify({ ...JSON.parse(DEFAULT_ENTRY), ...changes });

function fieldValues(page) {
  return page.evaluate(() => ({
    text: document.querySelector('#text-input').value,
    width: document.querySelector('#width-input')?.value,
    height: document.querySelector('#height-input')?.value,
    bgColor: document.querySelector('#bg-color-input')?.value,
    textColor: document.querySelector('#text-color-input').value,
    fontSize: document.querySelector('#font-size-input').value,
    fontFamily: document.querySelector('#font-family-select').value,
    sizeLabel: document.querySelector('label[for=font-size-input]').textContent,
  }));
}

describe('start-up', () => {
  it('draws twice and writes the seven defaults once on a first start', async () => {
    const { page, messages, close } = await fixture.open();
    const { draws, writes } = await takeActivity(page);
    assert.equal(draws.length, 2);
    assert.deepEqual(writes, [DEFAULT_ENTRY]);
    assert.deepEqual(messages.map((m) => m.text()), []);
    await close();
  });

  it('restores a stored entry into the fields and rewrites it without other members', async () => {
    const stored = JSON.stringify({
      extra: 'dropped',
      fontFamily: 'Kiwi Maru',
      text: 'Hello',
      width: 800,
      height: 400,
      bgColor: '#112233',
      textColor: '#abcdef',
      fontSize: 42,
    });
    const { page, close } = await fixture.open({ stored });
    assert.deepEqual(await fieldValues(page), {
      text: 'Hello',
      width: '800',
      height: '400',
      bgColor: '#112233',
      textColor: '#abcdef',
      fontSize: '42',
      fontFamily: 'Kiwi Maru',
      sizeLabel: 'Size: 42px',
    });
    const expected = entry({ text: 'Hello', width: 800, height: 400, bgColor: '#112233', textColor: '#abcdef', fontSize: 42, fontFamily: 'Kiwi Maru' });
    assert.deepEqual((await takeActivity(page)).writes, [expected]);
    assert.equal(await storedEntry(page), expected);
    await close();
  });

  const refused = [
    { name: 'text that is not JSON', stored: '{"text": "unfinished', message: true },
    { name: 'JSON null', stored: 'null', message: true },
    { name: 'a number', stored: '12', message: false },
    { name: 'an array', stored: '["Hello", 800]', message: false },
    { name: 'the empty text', stored: '', message: false },
  ];
  for (const { name, stored, message } of refused) {
    it(`falls back to the defaults for ${name}${message ? ', with a console error' : ''}`, async () => {
      const { page, messages, close } = await fixture.open({ stored });
      const errors = messages.map((m) => [m.type(), m.text()]);
      if (message) {
        assert.equal(errors.length, 1);
        assert.equal(errors[0][0], 'error');
        assert.match(errors[0][1], /^Failed to load settings \S*Error/);
      } else {
        assert.deepEqual(errors, []);
      }
      assert.equal(await storedEntry(page), DEFAULT_ENTRY);
      assert.equal((await fieldValues(page)).text, 'Lumetta Brevox');
      await close();
    });
  }

  it('keeps the default for a null or missing member and takes an empty text', async () => {
    const { page, close } = await fixture.open({ stored: '{"text":"","width":null,"fontSize":20}' });
    assert.equal(await storedEntry(page), entry({ text: '', fontSize: 20 }));
    const { text, width } = await fieldValues(page);
    assert.deepEqual([text, width], ['', '1200']);
    await close();
  });

  it('draws an out-of-range size and an unknown family while the controls show what they can', async () => {
    const { page, close } = await fixture.open({ stored: entry({ fontSize: 500, fontFamily: 'No Such Face' }) });
    const values = await fieldValues(page);
    assert.equal(values.fontSize, '300');
    assert.equal(values.sizeLabel, 'Size: 500px');
    assert.equal(await page.evaluate(() => document.querySelector('#font-family-select').selectedIndex), -1);
    assert.equal(await storedEntry(page), entry({ fontSize: 500, fontFamily: 'No Such Face' }));
    await close();
  });

  const ODD = [
    { changes: { width: '640', bgColor: 'red', text: 7 }, canvas: [640, 630] },
    { changes: { text: { a: 1 }, fontSize: {}, fontFamily: ['x'] }, canvas: [1200, 630] },
    { changes: { bgColor: true, textColor: 12, text: false }, canvas: [1200, 630] },
    { changes: { width: 'abc', height: '12px' }, canvas: [0, 0] },
    { changes: { width: 1e9, height: 1e9 }, canvas: [1e9, 1e9] },
  ];
  for (const { changes, canvas } of ODD) {
    it(`hands stored values of other types on unchanged and never fails: ${JSON.stringify(changes)}`, async () => {
      const { page, messages, close } = await fixture.open({ stored: entry(changes) });
      assert.equal(await storedEntry(page), entry(changes));
      assert.deepEqual(await page.evaluate(() => [document.querySelector('canvas').width, document.querySelector('canvas').height]), canvas);
      assert.deepEqual(messages.map((m) => m.text()), []);
      await close();
    });
  }

  it('draws once and writes nothing when every stored value is falsy', async () => {
    const stored = '{"text":"","width":0,"height":0,"bgColor":"","textColor":"","fontSize":0,"fontFamily":""}';
    const { page, close } = await fixture.open({ stored });
    const { draws, writes } = await takeActivity(page);
    assert.equal(draws.length, 1);
    assert.deepEqual(writes, []);
    assert.equal(await storedEntry(page), stored);
    await close();
  });
});

describe('changes', () => {
  it('gives one drawing and one write per keystroke in the Text field', async () => {
    const { page, close } = await fixture.open();
    await takeActivity(page);
    await page.click('#text-input');
    await page.keyboard.press('End');
    await page.keyboard.type('abc');
    await settled(page);
    const { draws, writes } = await takeActivity(page);
    assert.deepEqual(
      draws.map((d) => d.text),
      ['Lumetta Brevoxa', 'Lumetta Brevoxab', 'Lumetta Brevoxabc'],
    );
    assert.deepEqual(writes, ['a', 'ab', 'abc'].map((s) => entry({ text: `Lumetta Brevox${s}` })));
    await close();
  });

  const edits = [
    { name: 'emptying W stores null', act: (p) => p.fill('#width-input', ''), changes: { width: null } },
    { name: 'typing into H stores a number', act: (p) => p.fill('#height-input', '720'), changes: { height: 720 } },
    { name: 'the slider stores its number', act: (p) => p.fill('#font-size-input', '250'), changes: { fontSize: 250 } },
    { name: 'a colour swatch stores its colour text', act: (p) => p.fill('#text-color-input', '#ff8800'), changes: { textColor: '#ff8800' } },
    { name: 'choosing a font stores its name', act: (p) => p.selectOption('#font-family-select', 'Train One'), changes: { fontFamily: 'Train One' } },
  ];
  for (const { name, act, changes } of edits) {
    it(name, async () => {
      const { page, close } = await fixture.open();
      await takeActivity(page);
      await act(page);
      await settled(page);
      const { draws, writes } = await takeActivity(page);
      assert.equal(draws.length, 1);
      assert.deepEqual(writes, [entry(changes)]);
      await close();
    });
  }

  it('restarts with the defaults after W was emptied', async () => {
    const { page, close } = await fixture.open({ stored: entry({ width: null, height: null }) });
    assert.equal(await storedEntry(page), DEFAULT_ENTRY);
    await close();
  });

  it('asks the host for a path on Save and changes nothing on the page', async () => {
    const { page, close } = await fixture.open({
      init: () => {
        window.__hostCalls = [];
        window.__HOST_INTERNALS__ = {
          invoke: async (command, args) => (window.__hostCalls.push([command, args]), null),
        };
      },
    });
    await takeActivity(page);
    await page.click('text=Save (PNG/WebP)');
    await page.waitForFunction(() => window.__hostCalls.length > 0);
    await settled(page);
    const [[command, args]] = await page.evaluate(() => window.__hostCalls);
    assert.equal(command, 'plugin:dialog|save');
    assert.deepEqual(args.options.filters, [
      { name: 'PNG Image', extensions: ['png'] },
      { name: 'WebP Image', extensions: ['webp'] },
    ]);
    assert.deepEqual(await takeActivity(page), { draws: [], writes: [] });
    await close();
  });

  it('keeps the size label current while the slider moves', async () => {
    const { page, close } = await fixture.open();
    for (const value of ['10', '300', '123']) {
      await page.fill('#font-size-input', value);
      assert.equal(await page.textContent('label[for=font-size-input]'), `Size: ${value}px`);
    }
    await close();
  });
});
