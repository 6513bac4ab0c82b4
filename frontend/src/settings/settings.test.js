import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ComposerSettings,
  FONT_FAMILIES,
  SETTINGS_KEY,
  loadSettings,
  saveSettings,
} from './settings.js';

function storageWith(entries = {}) {
  const items = new Map(Object.entries(entries));
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    items,
  };
}

afterEach(() => vi.restoreAllMocks());

describe('the stored form', () => {
  it('uses the fixed key, the seven defaults in order and sixteen families', () => {
    expect(SETTINGS_KEY).toBe('lumetta-brevox-settings');
    expect(JSON.stringify(ComposerSettings)).toBe(
      '{"text":"Lumetta Brevox","width":1200,"height":630,"bgColor":"#ffffff",' +
        '"textColor":"#000000","fontSize":100,"fontFamily":"Roboto"}',
    );
    expect(FONT_FAMILIES).toHaveLength(16);
    expect(new Set(FONT_FAMILIES).size).toBe(16);
    expect(FONT_FAMILIES[0]).toBe('Roboto');
    expect(FONT_FAMILIES.at(-1)).toBe('Train One');
  });
});

describe('loadSettings', () => {
  const current = { ...ComposerSettings, text: 'before' };

  it.each([
    ['no entry', undefined, {}],
    ['the empty text', '', {}],
    ['a full entry', JSON.stringify({ ...ComposerSettings, text: 'Hi', width: 10 }), { text: 'Hi', width: 10 }],
    ['null and missing members', '{"text":null,"width":640}', { width: 640 }],
    ['an empty text member', '{"text":""}', { text: '' }],
    ['members of another type, unchanged', '{"width":"wide","fontSize":[1],"bgColor":5}', { width: 'wide', fontSize: [1], bgColor: 5 }],
    ['an unknown family and an out-of-range size', '{"fontFamily":"Nope","fontSize":500}', { fontFamily: 'Nope', fontSize: 500 }],
    ['extra members, ignored', '{"height":1,"extra":true}', { height: 1 }],
    ['a number', '42', {}],
    ['a string', '"text"', {}],
    ['an array', '[1,2,3]', {}],
    ['false', 'false', {}],
  ])('takes %s silently', (_, stored, changes) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = storageWith(stored === undefined ? {} : { [SETTINGS_KEY]: stored });
    expect(loadSettings(storage, current)).toStrictEqual({ ...current, ...changes });
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    ['text that is not JSON', '{"text":'],
    ['JSON null', 'null'],
  ])('reports %s and keeps every setting', (_, stored) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = storageWith({ [SETTINGS_KEY]: stored });
    expect(loadSettings(storage, current)).toStrictEqual(current);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe('Failed to load settings');
    expect(error.mock.calls[0][1]).toBeInstanceOf(Error);
  });

  it('leaves the object it was given alone', () => {
    const given = { ...current };
    loadSettings(storageWith({ [SETTINGS_KEY]: '{"text":"new"}' }), given);
    expect(given).toStrictEqual(current);
  });
});

describe('saveSettings', () => {
  it.each([
    ['the defaults', ComposerSettings, JSON.stringify(ComposerSettings)],
    [
      'null sizes and values of other types',
      { ...ComposerSettings, width: null, height: 0, fontSize: '12' },
      '{"text":"Lumetta Brevox","width":null,"height":0,"bgColor":"#ffffff","textColor":"#000000","fontSize":"12","fontFamily":"Roboto"}',
    ],
    [
      'members in another order and extra ones',
      { extra: 1, fontFamily: 'Stick', fontSize: 10, textColor: '#111111', bgColor: '#222222', height: 2, width: 3, text: 'x' },
      '{"text":"x","width":3,"height":2,"bgColor":"#222222","textColor":"#111111","fontSize":10,"fontFamily":"Stick"}',
    ],
  ])('writes %s as compact JSON in key order', (_, settings, expected) => {
    const storage = storageWith();
    saveSettings(storage, settings);
    expect(storage.items.get(SETTINGS_KEY)).toBe(expected);
  });

  it('lets a refused write through to the caller', () => {
    const storage = {
      setItem() {
        throw new Error('quota');
      },
    };
    expect(() => saveSettings(storage, ComposerSettings)).toThrow('quota');
  });

  it('round-trips through loadSettings', () => {
    const storage = storageWith();
    const settings = { ...ComposerSettings, text: 'Ünïcode "quoted"', width: 1920, fontFamily: 'Kiwi Maru' };
    saveSettings(storage, settings);
    expect(loadSettings(storage, ComposerSettings)).toStrictEqual(settings);
  });
});
