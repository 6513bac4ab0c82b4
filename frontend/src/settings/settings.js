// The card's settings, their stored form and the fonts the page offers.

export const SETTINGS_KEY = 'lumetta-brevox-settings';

// The seven settings with their defaults, in the order they are read and stored.
export const ComposerSettings = Object.freeze({
  text: 'Lumetta Brevox',
  width: 1200,
  height: 630,
  bgColor: '#ffffff',
  textColor: '#000000',
  fontSize: 100,
  fontFamily: 'Roboto',
});

export const SETTING_KEYS = Object.freeze(Object.keys(ComposerSettings));

export const FONT_FAMILIES = Object.freeze([
  'Roboto',
  'Montserrat',
  'Oswald',
  'Playfair Display',
  'Noto Sans JP',
  'Bungee',
  'Potta One',
  'Dela Gothic One',
  'RocknRoll One',
  'DotGothic16',
  'Hachi Maru Pop',
  'Kaisei Tokumin',
  'Kiwi Maru',
  'Reggae One',
  'Stick',
  'Train One',
]);

/**
 * Reads the stored entry over `current`: every member that is neither null
 * nor undefined replaces the setting, unchanged and unchecked; the others keep
 * their value. Returns a new object; `current` is left alone.
 */
export function loadSettings(storage, current) {
  const settings = { ...current };
  const stored = storage.getItem(SETTINGS_KEY);
  if (!stored) return settings;
  try {
    const parsed = JSON.parse(stored);
    const loaded = {};
    for (const key of SETTING_KEYS) {
      // JSON null has no members: reading one throws and lands in the catch.
      const value = parsed[key];
      if (value !== null && value !== undefined) loaded[key] = value;
    }
    Object.assign(settings, loaded);
  } catch (error) {
    console.error('Failed to load settings', error);
  }
  return settings;
}

/** Writes the seven settings, in key order, as compact JSON. Write errors are not caught. */
export function saveSettings(storage, settings) {
  const entry = {};
  for (const key of SETTING_KEYS) entry[key] = settings[key];
  storage.setItem(SETTINGS_KEY, JSON.stringify(entry));
}
