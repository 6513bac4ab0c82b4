// The main window as the X server and the user see it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { IDENTIFIER, WINDOW_TITLE } from './program.mjs';
import { startApp } from './webdriver.mjs';
import { findWindow, noWindowLeft, windowGeometry, windowIcon, windowProperty } from './x_windows.mjs';

const execFileAsync = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The committed 32x32 icon image as straight RGBA bytes.
async function iconImageRgba() {
  const { stdout } = await execFileAsync('convert', [path.join(root, 'icons/32x32.png'), '-depth', '8', 'rgba:-'], {
    encoding: 'buffer',
  });
  return stdout;
}

describe('the main window', () => {
  it('is titled, sized in logical pixels, placed where the system puts it, resizable, and carries the icon', async () => {
    const app = await startApp();
    try {
      const name = await windowProperty(app.windowId, 'WM_NAME');
      assert.match(name, new RegExp(`= "${WINDOW_TITLE}"`));

      const geometry = await windowGeometry(app.windowId);
      assert.deepEqual([geometry.width, geometry.height], [1280, 1080]);
      assert.equal(geometry.mapState, 'IsViewable');
      // Not centred on the 3000x2400 screen: with no window manager it sits
      // where GTK puts an unplaced window.
      assert.notDeepEqual([geometry.x, geometry.y], [(3000 - 1280) / 2, (2400 - 1080) / 2]);

      const state = await windowProperty(app.windowId, '_NET_WM_STATE').catch(() => '');
      assert.doesNotMatch(state, /MAXIMIZED|FULLSCREEN|ABOVE/);

      // A resizable window gives no maximum size equal to its size.
      const hints = await windowProperty(app.windowId, 'WM_NORMAL_HINTS');
      assert.doesNotMatch(hints, /program specified maximum size: 1280 by 1080/);

      const icon = await windowIcon(app.windowId);
      assert.deepEqual([icon.width, icon.height], [32, 32]);
      const expected = await iconImageRgba();
      assert.equal(expected.length, 32 * 32 * 4);
      const argb = Array.from({ length: 32 * 32 }, (_, i) => {
        const [r, g, b, a] = expected.subarray(i * 4, i * 4 + 4);
        return ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
      });
      assert.deepEqual(icon.argb, argb);
    } finally {
      await app.stop();
    }
  });

  it('covers twice the pixels in each direction on a display scaled by 2', async () => {
    const app = await startApp({ scale: 2 });
    try {
      const geometry = await windowGeometry(app.windowId);
      assert.deepEqual([geometry.width, geometry.height], [2560, 2160]);
      assert.equal(await app.execute(() => window.devicePixelRatio), 2);
    } finally {
      await app.stop();
    }
  });

  it('opens the page from its own scheme; the page keeps its own document title', async () => {
    const app = await startApp();
    try {
      const page = await app.execute(() => ({ href: location.href, title: document.title }));
      assert.equal(page.href, 'lumetta://localhost/index.html');
      assert.equal(page.title, 'app');
      assert.equal(await app.execute(() => window.innerWidth), 1280);
    } finally {
      await app.stop();
    }
  });

  it('ignores command-line arguments', async () => {
    const app = await startApp({ args: ['--display=:12345', '--gtk-debug=all', 'other.html', '--help'] });
    try {
      const geometry = await windowGeometry(app.windowId);
      assert.deepEqual([geometry.width, geometry.height], [1280, 1080]);
      assert.equal(await app.execute(() => location.href), 'lumetta://localhost/index.html');
    } finally {
      await app.stop();
    }
  });
});

describe('the web view data', () => {
  it('lives in the per-user data folder named after the identifier and survives a restart', async () => {
    const first = await startApp();
    let dataDir;
    try {
      dataDir = first.dataDir;
      const before = await first.execute(() => localStorage.getItem('lb-e2e-probe'));
      assert.equal(before, null, 'a fresh data folder starts empty');
      await first.execute(() => localStorage.setItem('lb-e2e-probe', 'kept'));
    } finally {
      await first.stop({ keepData: true });
    }
    try {
      assert.ok(existsSync(path.join(dataDir, 'data', IDENTIFIER)), 'data folder under XDG_DATA_HOME');
      const second = await startApp({ dataDir });
      try {
        assert.equal(await second.execute(() => localStorage.getItem('lb-e2e-probe')), 'kept');
      } finally {
        await second.stop();
      }
    } finally {
      await import('./data_folders.mjs').then((h) => h.removeDataDir(dataDir));
    }
  });
});

describe('automation', () => {
  const rows = [
    ['is not set', { unset: ['LUMETTA_BREVOX_AUTOMATION'] }],
    ['is "true" rather than "1"', { env: { LUMETTA_BREVOX_AUTOMATION: 'true' } }],
  ];
  for (const [what, options] of rows) {
    it(`is refused when LUMETTA_BREVOX_AUTOMATION ${what}, though the program runs`, async () => {
      // The window found below must be this run's, not the last one's.
      await noWindowLeft();
      const starting = startApp({ ...options, sessionTimeoutMs: 8000 });
      const outcome = starting.then(
        (app) => app.stop().then(() => 'driven'),
        () => 'refused',
      );
      // A window of that name may vanish between the search and the look at
      // it while GTK settles: look again until one holds still.
      let geometry = null;
      for (const deadline = Date.now() + 60000; !geometry && Date.now() < deadline; ) {
        geometry = await findWindow().then(windowGeometry, () => null).catch(() => null);
      }
      assert.ok(geometry, 'the window was never there to be measured');
      assert.deepEqual([geometry.width, geometry.height], [1280, 1080]);
      assert.equal(await outcome, 'refused');
    });
  }
});
