// What script in a page can throw at the host without the invoke key: odd
// bodies, traps around everything the bridge might call, and navigations
// away from our page. Each case says what is sent, what must come back and
// what must not happen; after each, the host must still answer.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startApp } from './harness.mjs';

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

describe('requests without the key', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  // Blob-backed bodies are the ones WebKit cannot hand to the host.
  const BODIES = ['empty Blob', 'untyped Blob', 'typed Blob', 'FormData with a Blob', 'text', 'bytes'];
  const SENDERS = ['page', 'blank iframe', 'page-origin iframe'];

  it('are refused before their body is read, from the page and from its frames', async () => {
    for (const sender of SENDERS) {
      for (const body of BODIES) {
        const what = `${body} from the ${sender}`;
        const answer = await app.executeAsync(
          async (sender, body) => {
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
              sender === 'page' ? null : await frameOf(sender === 'blank iframe' ? '' : 'lumetta://localhost/no-such-page');
            const w = frame ? frame.contentWindow : window;
            const make = {
              'empty Blob': () => new w.Blob([]),
              'untyped Blob': () => new w.Blob(['{"options":{}}']),
              'typed Blob': () => new w.Blob(['{"options":{}}'], { type: 'application/json' }),
              'FormData with a Blob': () => {
                const form = new w.FormData();
                form.append('file', new w.Blob([new Uint8Array([1, 2, 3])]), 'x.bin');
                return form;
              },
              text: () => '{"options":{}}',
              bytes: () => new w.Uint8Array([1, 2, 3]),
            }[body];
            try {
              const response = await w.fetch('lumetta://localhost/' + encodeURIComponent('plugin:dialog|save'), {
                method: 'POST',
                body: make(),
              });
              return [response.status, await response.text()];
            } finally {
              frame?.remove();
            }
          },
          sender,
          body,
        );
        assert.deepEqual(answer, REFUSED, what);
        await stillAnswers(app, what);
      }
    }
    await noDialogOpen();
  });

  it('with a forged key or another method are refused the same way', async () => {
    const answers = await app.executeAsync(async () => {
      const post = async (init) => {
        const response = await fetch('lumetta://localhost/' + encodeURIComponent('plugin:app|name'), init);
        return [response.status, await response.text()];
      };
      return [
        await post({ method: 'POST', headers: { 'lumetta-invoke-key': 'x'.repeat(20) }, body: new Blob(['{}']) }),
        await post({ method: 'PUT', body: new Blob(['{}']) }),
        await post({ method: 'DELETE' }),
      ];
    });
    for (const answer of answers) assert.deepEqual(answer, REFUSED);
    await stillAnswers(app, 'forged keys');
  });

  it('to another host of our scheme find nothing, also with a Blob body', async () => {
    const seen = await app.executeAsync(async () => {
      const script = document.querySelector('script[src]');
      const path = new URL(script.src).pathname;
      const load = (src) =>
        new Promise((resolve) => {
          const tag = document.createElement('script');
          tag.type = 'module';
          tag.onload = () => resolve('loaded');
          tag.onerror = () => resolve('failed');
          tag.src = src;
          document.head.appendChild(tag);
        });
      // The page's own script under another host name of our scheme.
      const elsewhere = await load('lumetta://elsewhere' + path + '?again');
      let posted;
      try {
        const response = await fetch('lumetta://elsewhere/' + encodeURIComponent('plugin:app|name'), {
          method: 'POST',
          mode: 'no-cors',
          body: new Blob(['x']),
        });
        posted = response.type;
      } catch (error) {
        posted = 'rejected';
      }
      return { elsewhere, posted };
    });
    assert.equal(seen.elsewhere, 'failed');
    await stillAnswers(app, 'a request to another host');
  });
});

describe('the invoke key', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it('stays inside the bridge when the page traps everything fetch and the bridge might touch', async () => {
    const seen = await app.executeAsync(async () => {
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
    await stillAnswers(app, 'the traps');
  });
});

describe('navigation', () => {
  let app;
  let remote;
  before(async () => {
    remote = await remoteSite();
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    await remote?.close();
  });

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const here = () => app.execute(() => [location.href, typeof window.__HOST_INTERNALS__]);

  it('keeps the window on our page: remote sites, other hosts of our scheme and about:blank are refused', async () => {
    const start = await here();
    assert.match(start[0], /^lumetta:\/\/localhost\//);
    const targets = [`${remote.origin}/top`, 'lumetta://elsewhere/index.html', 'about:blank'];
    for (const target of targets) {
      await app.execute((target) => {
        location.href = target;
      }, target);
      await sleep(700);
      assert.deepEqual(await here(), start, target);
      await stillAnswers(app, `a navigation to ${target}`);
    }
    assert.deepEqual(remote.seen, [], 'the remote site was never asked');
  });

  it('refuses new windows and frames that are not ours', async () => {
    const frames = await app.executeAsync(async (origin) => {
      const opened = window.open(`${origin}/popup`, '_blank');
      const frameAt = async (src) => {
        const frame = document.createElement('iframe');
        frame.src = src;
        document.body.appendChild(frame);
        await new Promise((resolve) => setTimeout(resolve, 700));
        let seen;
        try {
          seen = frame.contentWindow.location.href;
        } catch {
          seen = 'another origin';
        }
        frame.remove();
        return seen;
      };
      return {
        opened: opened === null ? null : 'a window',
        remote: await frameAt(`${origin}/frame`),
        elsewhere: await frameAt('lumetta://elsewhere/index.html'),
        ours: await frameAt('lumetta://localhost/index.html'),
      };
    }, remote.origin);
    assert.equal(frames.opened, null);
    assert.equal(frames.remote, 'about:blank');
    assert.equal(frames.elsewhere, 'about:blank');
    assert.equal(frames.ours, 'lumetta://localhost/index.html');
    assert.deepEqual(remote.seen, [], 'the remote site was never asked');
    const windows = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '.']).then(
      ({ stdout }) => stdout.split('\n').filter(Boolean),
      () => [],
    );
    assert.equal(windows.length, 1, 'only the main window is shown');
  });

  it('still loads style sheets from other sites, as the page does for its fonts', async () => {
    const value = await app.executeAsync(async (origin) => {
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
    assert.ok(remote.seen.includes('/fonts.css'));
  });
});
