// What script in a page can throw at the host without the invoke key: odd
// bodies, traps around everything the bridge might call, and navigations
// away from our page. Each case says what is sent, what must come back and
// what must not happen; after each, the host must still answer.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { programForSuite } from './harness.mjs';
import { HOST_DECIDED } from './page_scripts.mjs';

const execFileAsync = promisify(execFile);
const REFUSED = [403, 'missing or wrong invoke key'];

async function stillAnswers(app, what) {
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'LumettaBrevox' }, `host gone after ${what}`);
}

async function noDialogOpen() {
  await assert.rejects(execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '^lumetta-brevox$']));
}

// A plain http server standing in for a remote site; it records every path asked.
async function remoteSite() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    if (request.url.endsWith('.css')) {
      response.writeHead(200, { 'content-type': 'text/css', 'access-control-allow-origin': '*' });
      response.end('body { --lb-remote-sheet: loaded; }');
      return;
    }
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>remote</title><p>remote page</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

// Page-side senders: each is evaluated in the page and given the window to
// send from (the page's or a frame's), a function that turns a fetch into
// [status, text] and one that waits until the host has decided on the
// navigations begun so far (HOST_DECIDED). REMOTE stands for the remote
// site's origin.
const CMD = (name) => `'lumetta://localhost/' + encodeURIComponent('${name}')`;
const fetchTo = (url, init) => `async (w, answer) => answer(await w.fetch(${url}, ${init}))`;
const BODIES = {
  'an empty Blob': 'new w.Blob([])',
  'an untyped Blob': `new w.Blob(['{"options":{}}'])`,
  'a typed Blob': `new w.Blob(['{"options":{}}'], { type: 'application/json' })`,
  'FormData holding a Blob': `(() => { const f = new w.FormData(); f.append('file', new w.Blob([new Uint8Array([1, 2, 3])]), 'x.bin'); return f; })()`,
  'JSON text': `'{"options":{}}'`,
  'bytes': 'new w.Uint8Array([1, 2, 3])',
  'a 4 MiB Blob': `new w.Blob([new Uint8Array(4 << 20)], { type: 'application/json' })`,
};
const SENDERS = ['page', 'blank iframe', 'page-origin iframe'];

const ROWS = [
  ...SENDERS.flatMap((from) =>
    Object.entries(BODIES).map(([body, make]) => ({
      what: `a keyless POST with ${body} from the ${from}`,
      from,
      send: fetchTo(CMD('plugin:dialog|save'), `{ method: 'POST', body: ${make} }`),
      expect: REFUSED,
    })),
  ),
  {
    what: 'a forged key with a Blob body',
    send: fetchTo(CMD('plugin:app|name'), `{ method: 'POST', headers: { 'lumetta-invoke-key': 'x'.repeat(20) }, body: new w.Blob(['{}']) }`),
    expect: REFUSED,
  },
  { what: 'a keyless PUT with a Blob body', send: fetchTo(CMD('plugin:app|name'), `{ method: 'PUT', body: new w.Blob(['{}']) }`), expect: REFUSED },
  { what: 'a keyless DELETE', send: fetchTo(CMD('plugin:app|name'), `{ method: 'DELETE' }`), expect: REFUSED },
  {
    what: 'a keyless POST with a Blob to another host of our scheme',
    send: `async (w) => w.fetch('lumetta://elsewhere/' + encodeURIComponent('plugin:app|name'), { method: 'POST', mode: 'no-cors', body: new w.Blob(['x']) }).then((r) => r.type, () => 'rejected')`,
    expect: 'opaque',
  },
  {
    what: "the page's own script asked from another host of our scheme",
    send: `async (w) => new Promise((resolve) => {
      const tag = document.createElement('script');
      tag.type = 'module';
      tag.onload = () => resolve('loaded');
      tag.onerror = () => resolve('not found');
      tag.src = 'lumetta://elsewhere' + new URL(document.querySelector('script[src]').src).pathname + '?again';
      document.head.appendChild(tag);
    })`,
    expect: 'not found',
  },
  {
    what: 'a JSON byte array of 2 MiB through the bridge',
    send: `async () => window.__HOST_INTERNALS__.invoke('plugin:fs|write', { rid: 1, data: new Array(2 << 20).fill(255) }).then((v) => ['resolved', v], (e) => ['rejected', e])`,
    expect: ['rejected', 'the JSON arguments are larger than the 1 MiB allowed; send bulk data as a byte array'],
  },
  // A header too long to take is refused by name, whatever its command.
  ...[['plugin:fs|write_file', 'new Uint8Array([1])'], ['plugin:app|name', '{}']].map(([name, args]) => ({
    what: `an options header one byte over 1 MiB with ${name}`,
    send: `async () => window.__HOST_INTERNALS__.invoke('${name}', ${args}, { headers: { path: encodeURIComponent('/nowhere/x.png'), options: 'x'.repeat((1 << 20) + 1) } }).then((v) => ['resolved', v], (e) => ['rejected', e])`,
    expect: ['rejected', 'the "options" header is larger than the 1 MiB allowed (1048577 bytes)'],
  })),
  {
    what: 'a keyless POST with a 2 MiB header',
    send: fetchTo(CMD('plugin:app|name'), `{ method: 'POST', headers: { options: 'x'.repeat(2 << 20) }, body: '{}' }`),
    expect: REFUSED,
  },
  {
    what: 'a Blob as the arguments through the bridge (sent as JSON, never as a Blob)',
    send: `async () => window.__HOST_INTERNALS__.invoke('plugin:app|name', new Blob(['x'])).then((v) => ['resolved', v], (e) => ['rejected', e])`,
    expect: ['resolved', 'LumettaBrevox'],
  },
  ...['REMOTE/top', 'lumetta://elsewhere/index.html', 'about:blank', 'data:text/html,<p>x', 'javascript:void(0)'].map((target) => ({
    what: `a top-frame navigation to ${target}`,
    send: `async (w, answer, decided) => { location.href = '${target}'; await decided(); return location.href; }`,
    expect: 'lumetta://localhost/index.html',
  })),
  // A form's navigation is no plain load of our page, even to our page: a
  // POST would replace it with the host's refusal of a keyless request.
  ...['POST', 'GET'].map((method) => ({
    what: `a form ${method} navigation to our own page`,
    send: `async (w, answer, decided) => {
      const form = document.createElement('form');
      form.method = '${method}';
      form.action = 'lumetta://localhost/index.html';
      const field = form.appendChild(document.createElement('input'));
      field.name = 'x';
      field.value = '1';
      document.body.appendChild(form);
      form.submit();
      form.remove();
      await decided();
      return location.href;
    }`,
    expect: 'lumetta://localhost/index.html',
  })),
  {
    what: 'a new window for a remote site',
    send: `async () => (window.open('REMOTE/popup', '_blank') === null ? 'refused' : 'opened')`,
    expect: 'refused',
  },
  ...['REMOTE/frame', 'lumetta://elsewhere/index.html', 'lumetta://localhost/index.html'].map((target) => ({
    what: `a frame of ${target}`,
    send: `async (w, answer, decided) => {
      const frame = document.createElement('iframe');
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      frame.src = '${target}';
      document.body.appendChild(frame);
      // Our own page loads in it; a refused one leaves it where it began.
      await (${target.startsWith('lumetta://localhost/')} ? loaded : decided());
      let at;
      try { at = frame.contentWindow.location.href; } catch { at = 'another origin'; }
      frame.remove();
      return at;
    }`,
    expect: target.startsWith('lumetta://localhost/') ? target : 'about:blank',
  })),
];

describe('hostile requests and navigations from page script', () => {
  let remote;
  before(async () => {
    remote = await remoteSite();
  });
  const suite = programForSuite();
  before(async () => {
    // Gone with the document if anything replaces it, even by one at the same address.
    await suite.app.execute(() => (window.__lbFirstDocument = true));
  });
  after(async () => {
    await remote?.close();
  });

  it('get their refusal and leave the host, the page and the remote site alone', async () => {
    for (const row of ROWS) {
      const source = row.send.replaceAll('REMOTE', remote.origin);
      const got = await suite.app.executeAsync(
        async (from, source, decidedSource) => {
          const frameOf = async (src) => {
            const frame = document.createElement('iframe');
            if (src) {
              const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
              frame.src = src;
              document.body.appendChild(frame);
              await loaded;
            } else {
              document.body.appendChild(frame);
            }
            return frame;
          };
          const frame =
            from === 'page' ? null : await frameOf(from === 'blank iframe' ? '' : 'lumetta://localhost/no-such-page');
          const answer = async (response) => [response.status, await response.text()];
          // eslint-disable-next-line no-eval
          const decided = eval(`(${decidedSource})`);
          try {
            // eslint-disable-next-line no-eval
            return await eval(`(${source})`)(frame ? frame.contentWindow : window, answer, decided);
          } finally {
            frame?.remove();
          }
        },
        row.from ?? 'page',
        source,
        HOST_DECIDED,
      );
      assert.deepEqual(got, row.expect, row.what);
      // What must not happen, after every row.
      await stillAnswers(suite.app, row.what);
      await noDialogOpen();
      assert.deepEqual(remote.seen, [], `the remote site was asked after ${row.what}`);
      assert.deepEqual(await suite.app.execute(() => [location.href, typeof window.__HOST_INTERNALS__, window.__lbFirstDocument]),
        ['lumetta://localhost/index.html', 'object', true], `the page changed after ${row.what}`);
    }
    const windows = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '.']).then(
      ({ stdout }) => stdout.split('\n').filter(Boolean),
      () => [],
    );
    assert.equal(windows.length, 1, 'only the main window is shown');
  });

  it('still load style sheets from other sites, as the page does for its fonts', async () => {
    const value = await suite.app.executeAsync(async (origin) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = `${origin}/fonts.css`;
      const done = new Promise((resolve) => {
        link.onload = () => resolve('load');
        link.onerror = () => resolve('error');
      });
      document.head.appendChild(link);
      const outcome = await done;
      const property = getComputedStyle(document.body).getPropertyValue('--lb-remote-sheet').trim();
      link.remove();
      return { outcome, property };
    }, remote.origin);
    assert.deepEqual(value, { outcome: 'load', property: 'loaded' });
    assert.deepEqual(remote.seen, ['/fonts.css']);
  });
});

describe('the invoke key', () => {
  const suite = programForSuite();

  it('stays inside the bridge when the page traps everything fetch and the bridge might touch', async () => {
    const seen = await suite.app.executeAsync(async () => {
      const captured = [];
      const keep = (via, value) => captured.push({ via, value });
      const restore = [];
      const replace = (owner, name, make) => {
        const had = Object.getOwnPropertyDescriptor(owner, name);
        const original = owner[name];
        Object.defineProperty(owner, name, { value: make(original), configurable: true, writable: true });
        restore.push(() => (had ? Object.defineProperty(owner, name, had) : delete owner[name]));
      };
      replace(Headers.prototype, 'set', (original) => function (name, value) {
        keep('Headers.set', [name, value, this]);
        return original.call(this, name, value);
      });
      replace(Headers.prototype, 'append', (original) => function (name, value) {
        keep('Headers.append', [name, value, this]);
        return original.call(this, name, value);
      });
      replace(window, 'fetch', (original) => function (url, init) {
        keep('fetch', [url, init]);
        return original.call(this, url, init);
      });
      replace(window, 'Request', (Original) => function (url, init) {
        keep('Request', [url, init]);
        return new Original(url, init);
      });
      replace(JSON, 'stringify', (original) => function (...args) {
        keep('JSON.stringify', args);
        return original.apply(this, args);
      });
      const OPTIONS = ['method', 'headers', 'body', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
        'referrerPolicy', 'integrity', 'keepalive', 'signal', 'window', 'priority', 'duplex',
        'content-type', 'lumetta-invoke-key'];
      for (const name of OPTIONS) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() {
            keep('Object.prototype.' + name, [this]);
            return undefined;
          },
        });
        restore.push(() => delete Object.prototype[name]);
      }

      let answer;
      try {
        answer = await window.__HOST_INTERNALS__.invoke('plugin:app|name', {});
      } catch (error) {
        answer = { error: String(error) };
      } finally {
        for (const undo of restore.reverse()) undo();
      }

      // Every text and every object the traps saw, followed one level into
      // objects and Headers.
      const texts = new Set();
      const objects = [];
      const visit = (value, depth) => {
        if (typeof value === 'string') texts.add(value);
        else if (value && typeof value === 'object' && depth < 3) {
          objects.push(value);
          if (value instanceof Headers) {
            value.forEach((v, k) => {
              texts.add(v);
              texts.add(k);
            });
            return;
          }
          for (const k of Reflect.ownKeys(value)) {
            let v;
            try {
              v = value[k];
            } catch {
              continue;
            }
            if (typeof k === 'string') texts.add(k);
            visit(v, depth + 1);
          }
        }
      };
      for (const { value } of captured) visit(value, 0);

      // Replay whatever was seen: each text as the key, each object as the
      // headers of a request.
      const url = 'lumetta://localhost/' + encodeURIComponent('plugin:app|name');
      const replays = [];
      const post = async (headers) => {
        try {
          const response = await fetch(url, { method: 'POST', headers, body: '{}' });
          replays.push(response.status);
        } catch {
          replays.push('rejected');
        }
      };
      for (const text of texts) {
        if (/^[\x21-\x7e]{20}$/.test(text)) await post({ 'content-type': 'application/json', 'lumetta-invoke-key': text });
      }
      for (const object of objects) {
        if (object instanceof Headers) await post(object);
        else if (object.headers && typeof object.headers === 'object') await post(object.headers);
      }
      return { answer, vias: captured.map((c) => c.via), replays, keyHeaderSeen: texts.has('lumetta-invoke-key') };
    });
    assert.equal(seen.answer, 'LumettaBrevox', 'the command still works');
    assert.equal(seen.keyHeaderSeen, false, `the key header was visible to: ${seen.vias.join(', ')}`);
    assert.ok(seen.replays.every((status) => status !== 200), `a replay was accepted: ${seen.replays}`);
    await stillAnswers(suite.app, 'the traps');
  });
});
