// The page's stream road of fsWriteFile in Chromium, with the host's bridge
// replaced by a recorder: what a Blob's stream becomes on the way to the host.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { pageFixture } from './harness.mjs';

const hostSources = join(dirname(fileURLToPath(import.meta.url)), '../../src/host');

const fixture = pageFixture();
before(fixture.start);
after(fixture.stop);

// Runs in the page before its script: a bridge that answers open with 7 and
// a write with its count, and records what each command would send.
function recordingBridge() {
  const calls = [];
  Object.defineProperty(window, '__calls', { value: calls });
  window.__HOST_INTERNALS__ = {
    async invoke(command, args, options) {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const bytes = raw ? new Uint8Array(args.buffer ?? args, args.byteOffset ?? 0, args.byteLength) : null;
      calls.push({
        command,
        kind: raw ? args.constructor.name : 'json',
        json: raw ? null : JSON.stringify(args),
        bytes: bytes && bytes.slice(),
        headers: options?.headers ?? null,
      });
      if (command === 'plugin:fs|open') return 7;
      if (command === 'plugin:fs|write') return raw ? bytes.length : null;
      return null;
    },
  };
}

// The page with the wrapper modules served beside it, as they are in the source.
async function openWithWrappers() {
  const opened = await fixture.open({ init: recordingBridge });
  await opened.page.route(`${fixture.server.url}/host/*.js`, (route) =>
    route.fulfill({
      contentType: 'text/javascript',
      body: readFileSync(join(hostSources, new URL(route.request().url()).pathname.slice('/host/'.length))),
    }),
  );
  return opened;
}

// Streams `size` pseudo-random bytes as a Blob to /tmp/card.bin with
// `options`, and answers what the bridge saw, the bytes of the writes joined.
function streamBlob(page, size, options) {
  return page.evaluate(
    async ([size, options]) => {
      const { fsWriteFile } = await import('/host/fs.js');
      const bytes = new Uint8Array(size);
      let seed = 1;
      for (let i = 0; i < size; i++) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        bytes[i] = seed >>> 24;
      }
      await fsWriteFile('/tmp/card.bin', new Blob([bytes]).stream(), options ?? undefined);
      const calls = window.__calls.splice(0);
      const writes = calls.filter((call) => call.command === 'plugin:fs|write');
      const joined = new Uint8Array(writes.reduce((sum, write) => sum + (write.bytes?.length ?? 0), 0));
      let at = 0;
      for (const write of writes) {
        if (!write.bytes) continue;
        joined.set(write.bytes, at);
        at += write.bytes.length;
      }
      let same = joined.length === bytes.length;
      for (let i = 0; same && i < bytes.length; i++) same = joined[i] === bytes[i];
      return {
        commands: calls.map((call) => call.command),
        opened: JSON.parse(calls[0].json).options,
        writes: writes.map(({ kind, headers }) => ({ kind, headers })),
        same,
      };
    },
    [size, options ?? null],
  );
}

describe('fsWriteFile with a Blob stream in Chromium', () => {
  it('sends every chunk of a 2 MiB blob as raw bytes with the handle\'s id, replacing the file', async () => {
    const { page, close } = await openWithWrappers();
    const seen = await streamBlob(page, 2 * 1024 * 1024);
    assert.deepEqual(seen.opened, { read: false, create: true, write: true, truncate: true });
    assert.ok(seen.writes.length > 0);
    for (const write of seen.writes) assert.deepEqual(write, { kind: 'Uint8Array', headers: { rid: '7' } });
    assert.equal(seen.same, true, 'the writes hold the blob\'s bytes in order');
    assert.deepEqual(seen.commands, ['plugin:fs|open', ...seen.writes.map(() => 'plugin:fs|write'), 'plugin:resources|close']);
    await close();
  });

  it('opens to append, without truncating, when asked to append', async () => {
    const { page, close } = await openWithWrappers();
    const seen = await streamBlob(page, 1000, { append: true });
    assert.deepEqual(seen.opened, { read: false, create: true, write: true, truncate: false, append: true });
    assert.equal(seen.same, true);
    await close();
  });
});
