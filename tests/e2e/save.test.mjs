// Saving the card on the real program: the button, the native save dialog
// answered by typing into it, and the file on disk.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { programForSuite } from './harness.mjs';
import { answerSaveDialog } from './save_dialog.mjs';
import { untilTrue } from './waiting.mjs';
import { newVisibleWindow, visibleWindowIds } from './x_windows.mjs';
import { chooseBackgroundPicture, encoderWatch, keepConsoleErrors, setCardText, threadProbe } from './page_scripts.mjs';

const run = promisify(execFile);

async function fileIdentity(file) {
  const info = await stat(file).catch(() => null);
  return info ? `${info.ino}:${info.mtimeMs}:${info.size}` : null;
}

const PNG_MAGIC = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

async function identify(file) {
  const { stdout } = await run('identify', ['-format', '%m %w %h', file]);
  return stdout.trim();
}

describe('saving the card', () => {
  let consoleErrors;

  const suite = programForSuite('lb-save-');
  before(async () => {
    consoleErrors = await keepConsoleErrors(suite.app);
  });

  const setText = (text) => setCardText(suite.app, text);

  const setSize = (width, height) =>
    suite.app.execute((size) => {
      for (const [id, value] of Object.entries(size)) {
        const input = document.getElementById(id);
        input.value = String(value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    }, { 'width-input': width, 'height-input': height });

  // Clicks "Save (PNG/WebP)" and answers the dialog: a path is typed and
  // confirmed (also "Replace" when the file exists); null cancels.
  // `whileOpen` runs once the dialog is up, before it is answered.
  async function saveThroughDialog(answer, whileOpen) {
    const known = new Set(await visibleWindowIds());
    await suite.app.execute(() =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Save (PNG/WebP)')).click(),
    );
    const dialog = await newVisibleWindow(known, 'the save dialog');
    await whileOpen?.();
    await answerSaveDialog(dialog, answer, known);
  }

  // Saves and waits until the file is replaced (a new inode: the write is a
  // rename) or the page has logged an error. The wait guards against a hang:
  // a 1200x630 card is written within a second on an idle machine, and a
  // larger one passes a guard scaled by its size.
  async function save(file, whileOpen, { timeoutMs = 120000 } = {}) {
    const previous = await fileIdentity(file);
    await saveThroughDialog(file, whileOpen);
    let errors = [];
    await untilTrue(`${file} to be written`, timeoutMs, async () => {
      errors = errors.concat(await consoleErrors());
      return errors.length > 0 || ((await fileIdentity(file)) ?? previous) !== previous;
    });
    return errors;
  }

  it('writes a PNG file that decodes to the card size', async () => {
    const file = path.join(suite.work, 'card.png');
    assert.deepEqual(await save(file), []);
    assert.deepEqual([...(await readFile(file)).subarray(0, 8)], PNG_MAGIC);
    assert.equal(await identify(file), 'PNG 1200 630');
  });

  it('saves while the page has an address longer than WebKit sends as Referer', async (t) => {
    // Past 4096 characters WebKit sends only "lumetta://localhost".
    const long = '/index.html?' + 'q'.repeat(5000);
    t.after(() => suite.app.execute(() => history.replaceState(null, '', '/index.html')));
    assert.equal(await suite.app.execute((address) => {
      history.replaceState(null, '', address);
      return location.href.length;
    }, long), 'lumetta://localhost'.length + long.length);
    const file = path.join(suite.work, 'long-address.png');
    assert.deepEqual(await save(file), []);
    assert.equal(await identify(file), 'PNG 1200 630');
  });

  it('writes real WebP for a path ending in .webp, even though the web view encodes only PNG', async () => {
    const file = path.join(suite.work, 'card.webp');
    assert.deepEqual(await save(file), []);
    const bytes = await readFile(file);
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'RIFF');
    assert.equal(bytes.subarray(8, 12).toString('latin1'), 'WEBP');
    await run('webpinfo', ['-quiet', file]);
    await run('dwebp', ['-quiet', file, '-o', path.join(suite.work, 'decoded.png')]);
    assert.equal(await identify(path.join(suite.work, 'decoded.png')), 'PNG 1200 630');
  });

  it('writes PNG bytes under a name ending in .WEBP', async () => {
    const file = path.join(suite.work, 'card.WEBP');
    assert.deepEqual(await save(file), []);
    assert.deepEqual([...(await readFile(file)).subarray(0, 8)], PNG_MAGIC);
  });

  it('writes nothing and logs nothing when the dialog is cancelled', async () => {
    const folder = path.join(suite.work, 'cancelled');
    await mkdir(folder);
    await saveThroughDialog(null);
    // A save after it, waited for, comes after anything the cancelled one did.
    const next = path.join(folder, 'next.png');
    assert.deepEqual(await save(next), []);
    assert.deepEqual(await readdir(folder), ['next.png']);
    assert.deepEqual(await consoleErrors(), []);
  });

  it('replaces the file when the card is saved twice', async () => {
    const file = path.join(suite.work, 'twice.png');
    await setText('First');
    assert.deepEqual(await save(file), []);
    const first = await readFile(file);
    await setText('The second, longer card text');
    assert.deepEqual(await save(file), []);
    const second = await readFile(file);
    assert.notDeepEqual(second, first);
    assert.equal(await identify(file), 'PNG 1200 630');
    assert.deepEqual(
      (await readdir(suite.work)).filter((name) => name.includes('twice')),
      ['twice.png'],
      'no temporary file is left beside it',
    );
  });

  it('keeps the old file and logs "Save error:" for a card too large for the canvas', async (t) => {
    t.after(restoreCard);
    for (const name of ['huge.png', 'huge.webp']) {
      const file = path.join(suite.work, name);
      await setSize(1200, 630);
      assert.deepEqual(await save(file), []);
      const old = await readFile(file);
      assert.ok(old.length > 0);
      await setSize(100000, 100000);
      const errors = await save(file);
      assert.equal(errors.length, 1, name);
      assert.equal(errors[0][0], 'Save error:');
      assert.deepEqual(await readFile(file), old, name);
    }
  });

  it('writes the canvas\'s PNG under a .webp name for a card beyond WebP\'s 16383-pixel limit', async (t) => {
    t.after(restoreCard);
    const file = path.join(suite.work, 'wide.webp');
    await setSize(20000, 100);
    assert.deepEqual(await save(file), []);
    const bytes = await readFile(file);
    assert.deepEqual([...bytes.subarray(0, 8)], PNG_MAGIC);
    // The size from the header: ImageMagick's policy here refuses 20000 pixels.
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [20000, 100]);
  });

  // The SHA-256 of the canvas's own PNG, encoded on the page's thread.
  const canvasPngHash = () =>
    suite.app.executeAsync(async () => {
      const blob = await new Promise((resolve) => document.querySelector('canvas').toBlob(resolve, 'image/png'));
      const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
      return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    });
  const fileHash = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

  // A picture of noise with a transparent band; the card takes its size.
  const choosePicture = (width, height) => chooseBackgroundPicture(suite.app, width, height, 'noise');
  // Back to the default card for the tests after.
  const restoreCard = async () => {
    await suite.app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Remove Image'))?.click());
    await untilTrue('the size fields to come back', 60000, () => suite.app.execute(() => !!document.getElementById('width-input')));
    await setSize(1200, 630);
    await setText('Lumetta Brevox');
  };

  it('writes the web view\'s own PNG bytes of the card as it is when the dialog answers', async (t) => {
    t.after(restoreCard);
    await setText('Drawn before the click');
    const file = path.join(suite.work, 'changed.png');
    assert.deepEqual(await save(file, () => setText('Drawn while the dialog is open')), []);
    assert.equal(await fileHash(file), await canvasPngHash());
    await choosePicture(640, 360);
    assert.deepEqual(await save(file), []);
    assert.equal(await identify(file), 'PNG 640 360');
    assert.equal(await fileHash(file), await canvasPngHash(), 'a picture with transparent parts');
  });

  it('keeps the page answering while a large card is encoded', async (t) => {
    t.after(restoreCard);
    const probe = threadProbe(suite.app);
    const watch = encoderWatch(suite.app);
    await choosePicture(3840, 2160);
    for (const name of ['large.png', 'large.webp']) {
      const file = path.join(suite.work, name);
      await watch.start();
      await probe.start();
      // Eleven times the pixels of the default card.
      assert.deepEqual(await save(file, undefined, { timeoutMs: 600000 }), []);
      const during = await probe.stop();
      const calls = await watch.stop();
      // Gaps depend on the machine's load: shown, not judged.
      t.diagnostic(`${name}: longest gap ${during.longest} ms, ${calls.reads} strip reads, ${calls.posted} messages`);
      assert.ok(during.frames > 0 && during.ticks > 0, name);
      // The page's thread never encodes: it only reads the canvas in strips
      // and hands them to a worker.
      assert.deepEqual(calls.encoders, [], `${name}: encoders run on the page's thread`);
      assert.ok(calls.reads > 1 && calls.tallest < 2160, `${name}: ${calls.reads} reads, the tallest ${calls.tallest} rows`);
      assert.ok(calls.posted >= calls.reads, `${name}: ${calls.posted} messages to a worker for ${calls.reads} strips`);
    }
    assert.equal(await identify(path.join(suite.work, 'large.png')), 'PNG 3840 2160');
    await run('dwebp', ['-quiet', path.join(suite.work, 'large.webp'), '-o', path.join(suite.work, 'large-decoded.png')]);
    assert.equal(await identify(path.join(suite.work, 'large-decoded.png')), 'PNG 3840 2160');
  });

  it('saves to a path with spaces and non-ASCII letters', async () => {
    const folder = path.join(suite.work, 'Ordner mit Leerzeichen ü');
    await mkdir(folder);
    const file = path.join(folder, 'mein Kärtchen été.png');
    assert.deepEqual(await save(file), []);
    assert.equal(await identify(file), 'PNG 1200 630');
  });

  it('refuses a page-side write to a path that the dialog never returned', async () => {
    const chosen = path.join(suite.work, 'card.png'); // returned by the dialog above
    const refusals = [
      path.join(suite.work, 'never-chosen.png'),
      path.join(suite.work, 'cancelled', '..', 'never-chosen.png'),
      path.join(suite.work, 'card.png.bak'),
    ];
    for (const file of refusals) {
      const answer = await suite.app.invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]), {
        headers: { path: encodeURIComponent(file), options: 'undefined' },
      });
      assert.equal(answer.ok, false, file);
      assert.match(answer.error, /forbidden path/);
      assert.ok(answer.error.includes(file), `the refusal names ${file}: ${answer.error}`);
      assert.equal(await fileIdentity(path.resolve(file)), null);
    }
    // The chosen file itself stays writable from the page.
    const allowed = await suite.app.invoke('plugin:fs|write_file', new Uint8Array([7]), {
      headers: { path: encodeURIComponent(chosen), options: 'undefined' },
    });
    assert.deepEqual(allowed, { ok: true, value: null });
    assert.deepEqual([...(await readFile(chosen))], [7]);
  });

  it('hands the page\'s confirm box to the host, which does not allow it', async () => {
    const answer = await suite.app.execute(() =>
      window.confirm('Really?').then(
        () => 'answered',
        (error) => String(error),
      ),
    );
    assert.equal(answer, 'Command plugin:dialog|confirm not allowed by ACL');
  });

  // A file system of its own that can be made read-only or full: a small
  // tmpfs as root, a folder without write permission otherwise.
  async function withSmallFileSystem(t, body) {
    const folder = path.join(suite.work, `disk-${Date.now()}`);
    await mkdir(folder);
    if (process.getuid?.() !== 0) return body(folder, { readOnly: () => run('chmod', ['0555', folder]), canFill: false });
    try {
      await run('mount', ['-t', 'tmpfs', '-o', 'size=512k', 'tmpfs', folder]);
    } catch (error) {
      t.skip(`cannot mount a test file system here: ${error.message}`);
      return undefined;
    }
    try {
      return await body(folder, {
        readOnly: () => run('mount', ['-o', 'remount,ro', folder]),
        canFill: true,
      });
    } finally {
      await run('umount', [folder]).catch(() => run('umount', ['-l', folder]));
    }
  }

  it('keeps the old file and logs "Save error:" when the folder is read-only', async (t) => {
    await withSmallFileSystem(t, async (folder, disk) => {
      const file = path.join(folder, 'card.png');
      assert.deepEqual(await save(file), []);
      const old = await readFile(file);
      await disk.readOnly();
      await setText('A card that cannot be written');
      const errors = await save(file);
      assert.equal(errors.length, 1);
      assert.equal(errors[0][0], 'Save error:');
      assert.match(errors[0][1], /failed to write ".*card\.png"/);
      assert.deepEqual(await readFile(file), old);
      assert.deepEqual(await readdir(folder), ['card.png']);
    });
  });

  it('keeps the old file and logs "Save error:" when the disk is full', async (t) => {
    await withSmallFileSystem(t, async (folder, disk) => {
      if (!disk.canFill) return t.skip('needs a file system of its own');
      const file = path.join(folder, 'card.png');
      await setText('Full');
      assert.deepEqual(await save(file), []);
      const old = await readFile(file);
      // Fill what is left.
      const filler = path.join(folder, 'filler');
      await writeFile(filler, Buffer.alloc(1024 * 1024)).catch(() => {});
      await setText('A card for which there is no room any more');
      const errors = await save(file);
      assert.equal(errors.length, 1);
      assert.equal(errors[0][0], 'Save error:');
      assert.match(errors[0][1], /No space left on device/);
      assert.deepEqual(await readFile(file), old);
      assert.deepEqual((await readdir(folder)).sort(), ['card.png', 'filler']);
    });
  });
});
