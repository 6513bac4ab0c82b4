// The program's windows as the X server sees them, through the X tools
// (xdotool, xwininfo, xprop): finding, measuring, focusing and pressing keys.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { WINDOW_TITLE } from './program.mjs';
import { sleep, untilTrue } from './waiting.mjs';

const execFileAsync = promisify(execFile);

// The id of the window whose name matches `name` (a regular expression),
// waiting for it. GTK keeps a hidden leader window named after the program:
// `onlyVisible` skips such windows.
export async function findWindow(name = `^${WINDOW_TITLE}$`, { timeoutMs = 60000, onlyVisible = false } = {}) {
  const search = ['search', '--sync', ...(onlyVisible ? ['--onlyvisible'] : []), '--name', name];
  const { stdout } = await execFileAsync('timeout', [String(timeoutMs / 1000), 'xdotool', ...search]);
  const ids = stdout.split('\n').filter(Boolean);
  if (!ids.length) throw new Error(`no window named ${name}`);
  return ids[ids.length - 1];
}

// Waits until no window of that name is left, such as the window of a
// program that is still closing when the next one starts.
export async function noWindowLeft(name = `^${WINDOW_TITLE}$`, timeoutMs = 60000) {
  await untilTrue(`no window named ${name}`, timeoutMs, async () => {
    const found = await execFileAsync('xdotool', ['search', '--name', name]).then(
      ({ stdout }) => stdout.trim() !== '',
      () => false,  // xdotool answers 1 when it finds none
    );
    return !found;
  });
}

// { width, height, x, y, mapState } from xwininfo.
export async function windowGeometry(windowId) {
  const { stdout } = await execFileAsync('xwininfo', ['-id', String(windowId)]);
  const field = (label) => {
    const match = stdout.match(new RegExp(`${label}:\\s+(\\S+)`));
    return match ? match[1] : undefined;
  };
  return {
    width: Number(field('Width')),
    height: Number(field('Height')),
    x: Number(field('Absolute upper-left X')),
    y: Number(field('Absolute upper-left Y')),
    mapState: field('Map State'),
  };
}

export async function windowProperty(windowId, property, format) {
  const args = ['-id', String(windowId)];
  if (format) args.push('-f', property, format[0], format[1]);
  args.push(property);
  const { stdout } = await execFileAsync('xprop', args, { maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// The window's _NET_WM_ICON as { width, height, argb: [..] } for its first image.
export async function windowIcon(windowId) {
  const text = await windowProperty(windowId, '_NET_WM_ICON', ['32c', '=$0+']);
  const numbers = text
    .slice(text.indexOf('=') + 1)
    .split(',')
    .map((n) => Number(n.trim()));
  const [width, height] = numbers;
  return { width, height, argb: numbers.slice(2, 2 + width * height) };
}

export async function visibleWindowIds() {
  const { stdout } = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '.*']).catch(() => ({
    stdout: '',
  }));
  return stdout.split('\n').filter(Boolean);
}

export async function isVisible(windowId) {
  return (await visibleWindowIds()).includes(String(windowId));
}

export async function hasFocus(windowId) {
  const { stdout } = await execFileAsync('xdotool', ['getwindowfocus']).catch(() => ({ stdout: '' }));
  return stdout.trim() === String(windowId);
}

// Gives the window the input focus and waits until it holds it.
export async function focusWindow(windowId, what, timeoutMs = 60000) {
  await untilTrue(`${what} to take the input focus`, timeoutMs, async () => {
    if (await hasFocus(windowId)) return true;
    await execFileAsync('timeout', ['2', 'xdotool', 'windowfocus', '--sync', String(windowId)]).catch(() => {});
    return hasFocus(windowId);
  }, 0);
}

// A real window (not one of GTK's 1×1 utility windows) that was not there
// before and is viewable now, or null.
export async function newWindowNow(known) {
  for (const id of await visibleWindowIds()) {
    if (known.has(id)) continue;
    const { stdout } = await execFileAsync('xwininfo', ['-id', id]).catch(() => ({ stdout: '' }));
    if (Number(stdout.match(/Width:\s+(\d+)/)?.[1] ?? 0) > 100 && /IsViewable/.test(stdout)) return id;
  }
  return null;
}

// Waits for a new real window and gives it the input focus.
export async function newVisibleWindow(known, what, { timeoutMs = 60000 } = {}) {
  const found = await untilTrue(what, timeoutMs, () => newWindowNow(known), 50);
  await focusWindow(found, what, timeoutMs);
  return found;
}

// Waits until the window is no longer visible.
export async function windowGone(windowId, what, timeoutMs = 60000) {
  await untilTrue(what, timeoutMs, async () => !(await isVisible(windowId)), 50);
}

// Presses `key` in `windowId` until `done()` holds. GTK drops a key that
// comes while it is still settling a new window, so after a while without
// the effect the key is pressed again, but only while the window is still
// visible and focused: a stray Return on the main window would press its
// focused Save button.
export async function pressUntil(windowId, key, what, done, { timeoutMs = 60000, patienceMs = 3000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (let patience = patienceMs; ; patience *= 2) {
    await execFileAsync('xdotool', ['key', key]);
    const wait = Math.max(0, Math.min(patience, deadline - Date.now()));
    const result = await untilTrue(what, wait, done, 50).catch(() => null);
    if (result) return result;
    if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    // Not pressing again while the key may still be on its way to a window
    // that is going.
    while (!((await isVisible(windowId)) && (await hasFocus(windowId)))) {
      const left = await done();
      if (left) return left;
      if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
      await sleep(50);
    }
  }
}
