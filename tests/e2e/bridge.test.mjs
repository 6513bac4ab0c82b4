// __HOST_INTERNALS__.invoke in the real program: what the page sends, what
// the host answers, and what it refuses.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { programForSuite } from './harness.mjs';
import { untilTrue } from './waiting.mjs';
import { findWindow } from './x_windows.mjs';
import { HOST_DECIDED } from './page_scripts.mjs';

const execFileAsync = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const TEST_KEY = 'K0123456789abcdefghi';
// Filled in as the host fills it in at injection.
const bridgeSource = Object.entries({
  __LB_INVOKE_KEY__: TEST_KEY,
  __LB_KEY_HEADER__: 'lumetta-invoke-key',
  __LB_LENGTH_HEADER__: 'lumetta-body-length',
  __LB_ENDPOINT__: 'lumetta://localhost/',
}).reduce(
  (source, [name, value]) => source.replace(`"${name}"`, JSON.stringify(value)),
  readFileSync(path.join(root, 'framework/bridge/bridge.js'), 'utf8'),
);

// Runs the bridge script in a fresh frame of the page whose fetch records
// each request and answers with `reply`; gives back what was sent and what
// invoke resolved or rejected with.
async function throughStubbedFetch(app, call, reply) {
  return app.executeAsync(
    async (source, call, reply) => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const w = frame.contentWindow;
      const sent = [];
      w.fetch = async (url, init) => {
        const request = new w.Request(url, init);
        const headers = {};
        request.headers.forEach((value, name) => (headers[name] = value));
        sent.push({ url: request.url, method: request.method, headers, body: Array.from(new Uint8Array(await request.arrayBuffer())) });
        const body = reply.bytes ? new Uint8Array(reply.bytes) : reply.text;
        return new w.Response(body, { status: reply.status, headers: { 'content-type': reply.type } });
      };
      w.eval(source);
      // WebDriver drops undefined members on the way in.
      for (const name of call.undefinedHeaders ?? []) call.options.headers[name] = undefined;
      const bytes = (list) => new w.Uint8Array(list);
      const args = {
        json: () => call.args,
        none: () => undefined,
        view: () => bytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]).subarray(2, 5),
        buffer: () => bytes([7, 8, 9]).buffer,
        dataview: () => new w.DataView(bytes([0, 10, 11, 12]).buffer, 1, 2),
      }[call.form]();
      let outcome;
      try {
        const value = call.options === undefined ? await w.__HOST_INTERNALS__.invoke(call.name, args) : await w.__HOST_INTERNALS__.invoke(call.name, args, call.options);
        outcome = value instanceof w.ArrayBuffer ? { resolved: { bytes: Array.from(new Uint8Array(value)) } } : { resolved: value };
      } catch (error) {
        outcome = { rejected: error, type: typeof error };
      }
      frame.remove();
      return { sent, outcome };
    },
    bridgeSource,
    call,
    reply,
  );
}

const encoder = new TextEncoder();
const bytesOf = (text) => Array.from(encoder.encode(text));
const okJson = { status: 200, type: 'application/json', text: 'null' };

describe('the bridge script', () => {
  const suite = programForSuite();

  it('sends each argument form as its request', async () => {
    const rows = [
      {
        call: { name: 'plugin:dialog|save', form: 'json', args: { options: { filters: [{ name: 'PNG Image', extensions: ['png'] }] } } },
        type: 'application/json',
        body: bytesOf('{"options":{"filters":[{"name":"PNG Image","extensions":["png"]}]}}'),
      },
      { call: { name: 'plugin:app|name', form: 'none' }, type: 'application/json', body: bytesOf('{}') },
      { call: { name: 'x', form: 'json', args: { text: 'é ✓' } }, type: 'application/json', body: bytesOf('{"text":"é ✓"}') },
      { call: { name: 'plugin:fs|write_file', form: 'view' }, type: 'application/octet-stream', body: [2, 3, 4] },
      { call: { name: 'plugin:fs|write_file', form: 'buffer' }, type: 'application/octet-stream', body: [7, 8, 9] },
      { call: { name: 'plugin:fs|write_file', form: 'dataview' }, type: 'application/octet-stream', body: [10, 11] },
    ];
    for (const row of rows) {
      const { sent, outcome } = await throughStubbedFetch(suite.app, row.call, okJson);
      assert.equal(sent.length, 1, row.call.name);
      assert.deepEqual(outcome, { resolved: null });
      const [request] = sent;
      assert.equal(request.method, 'POST');
      assert.equal(request.url, 'lumetta://localhost/' + encodeURIComponent(row.call.name));
      assert.equal(request.headers['content-type'], row.type, row.call.form);
      assert.equal(request.headers['lumetta-invoke-key'], TEST_KEY);
      assert.deepEqual(request.body, row.body, row.call.form);
      // Every body announces its length, which sizes the host's buffer.
      assert.equal(request.headers['lumetta-body-length'], String(row.body.length), row.call.form);
    }
  });

  it('sends options.headers beside its own, a missing value as "undefined", and keeps its key header', async () => {
    const { sent } = await throughStubbedFetch(
      suite.app,
      {
        name: 'plugin:fs|write_file',
        form: 'view',
        options: {
          headers: { path: encodeURIComponent('/tmp/a b/é.png'), 'lumetta-invoke-key': 'forged', 'Lumetta-Body-Length': '999' },
        },
        undefinedHeaders: ['options'],
      },
      okJson,
    );
    const { headers } = sent[0];
    assert.equal(headers.path, '%2Ftmp%2Fa%20b%2F%C3%A9.png');
    assert.equal(headers.options, 'undefined');
    assert.equal(headers['lumetta-invoke-key'], TEST_KEY);
    assert.equal(headers['lumetta-body-length'], '3');
  });

  it('resolves JSON answers parsed and byte answers as an ArrayBuffer, and rejects with the error text', async () => {
    const rows = [
      [{ status: 200, type: 'application/json', text: '{"a":[1,"x"]}' }, { resolved: { a: [1, 'x'] } }],
      [{ status: 200, type: 'application/json', text: '' }, { resolved: null }],
      [{ status: 200, type: 'application/octet-stream', bytes: [0, 255, 3] }, { resolved: { bytes: [0, 255, 3] } }],
      [
        { status: 500, type: 'text/plain; charset=utf-8', text: 'Command plugin:fs|read not allowed by ACL' },
        { rejected: 'Command plugin:fs|read not allowed by ACL', type: 'string' },
      ],
      [{ status: 403, type: 'text/plain', text: 'missing or wrong invoke key' }, { rejected: 'missing or wrong invoke key', type: 'string' }],
    ];
    for (const [reply, expected] of rows) {
      const { outcome } = await throughStubbedFetch(suite.app, { name: 'n', form: 'none' }, reply);
      assert.deepEqual(outcome, expected, JSON.stringify(reply));
    }
  });

  it('gives the page no way to the key and cannot be replaced', async () => {
    const seen = await suite.app.execute(() => {
      const bridge = window.__HOST_INTERNALS__;
      let replaced = false;
      try {
        window.__HOST_INTERNALS__ = { invoke: () => 'fake' };
        replaced = window.__HOST_INTERNALS__ !== bridge;
      } catch {
        replaced = false;
      }
      return {
        members: Object.getOwnPropertyNames(bridge),
        frozen: Object.isFrozen(bridge),
        replaced,
        source: String(bridge.invoke),
      };
    });
    assert.deepEqual(seen.members, ['invoke']);
    assert.equal(seen.frozen, true);
    assert.equal(seen.replaced, false);
    assert.doesNotMatch(seen.source, /[0-9a-zA-Z.\-:+=^!/*?&<>()[\]{}@%$#]{20}"/);
  });
});

describe('the host', () => {
  const suite = programForSuite();

  it('answers commands that reach a handler', async () => {
    assert.deepEqual(await suite.app.invoke('plugin:app|name'), { ok: true, value: 'LumettaBrevox' });
    assert.deepEqual(await suite.app.invoke('plugin:app|version', {}), { ok: true, value: '0.1.0' });
    assert.deepEqual(await suite.app.invoke('plugin:app|identifier', {}), { ok: true, value: 'com.lumetta.brevox' });
  });

  it('refuses what the grants do not allow and says "not found" for what no handler takes', async () => {
    const rows = [
      ['plugin:fs|read', { rid: 1, len: 4 }, 'Command plugin:fs|read not allowed by ACL'],
      ['plugin:dialog|message', { message: 'hi' }, 'Command plugin:dialog|message not allowed by ACL'],
      ['plugin:app|default_window_icon', {}, 'Command plugin:app|default_window_icon not allowed by ACL'],
      ['plugin:app|Name', {}, 'Command plugin:app|Name not allowed by ACL'],
      ['plugin:fs', {}, 'Command plugin:fs not allowed by ACL'],
      ['plugin:tray|get_by_id', { id: 'x' }, 'Command get_by_id not found'],
      ['Plugin:app|name', {}, 'Command Plugin:app|name not found'],
      ['save', {}, 'Command save not found'],
    ];
    for (const [name, args, text] of rows) {
      const answer = await suite.app.invoke(name, args);
      assert.deepEqual(answer, { ok: false, error: text, type: 'string' }, name);
    }
  });

  it('hands a byte body with its headers to the plugin', async () => {
    // The path was never chosen in the save dialog, so the file-system plugin
    // itself refuses it: the request got past admission to the plugin.
    const target = '/nonexistent-dir/never-chosen.png';
    const answer = await suite.app.invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]), {
      headers: { path: encodeURIComponent(target), options: '{}' },
    });
    assert.equal(answer.ok, false);
    assert.doesNotMatch(answer.error, /not allowed by ACL|not found$/);
  });

  it('takes arguments of 90,000 keys and refuses a lone surrogate of either half as not JSON', async () => {
    // Made in the page: WebDriver's own JSON would not carry a lone surrogate.
    const answers = await suite.app.executeAsync(async () => {
      const send = (name, args) =>
        window.__HOST_INTERNALS__.invoke(name, args).then((value) => ({ value }), (error) => ({ error }));
      const options = { read: true };
      for (let i = 0; i < 90000; i++) options['k' + i.toString(36)] = 0; // about 900 KB
      const u = (code) => String.fromCharCode(code);
      return {
        keys: await send('plugin:fs|open', { path: '/nowhere/never-chosen.png', options }),
        strings: await Promise.all(
          [
            ['a low half', { text: u(0xdc00) }],
            ['a high half', { text: u(0xd800) }],
            ['the last low half between letters', { text: 'a' + u(0xdfff) + 'b' }],
            ['the last high half at the end', { text: 'a' + u(0xdbff) }],
            ['the halves the wrong way round', { text: u(0xdc00) + u(0xd800) }],
            ['a low half as a key', { [u(0xdc00)]: 1 }],
            ['a pair', { text: u(0xd83d) + u(0xde00) }],
          ].map(async ([what, args]) => [what, await send('plugin:app|name', args)]),
        ),
      };
    });
    // Past the parse to the plugin, which refuses a path never chosen.
    assert.match(answers.keys.error ?? '', /^forbidden path: /, JSON.stringify(answers.keys));
    for (const [what, answer] of answers.strings) {
      const expected = what === 'a pair' ? { value: 'LumettaBrevox' } : { error: 'the arguments are not valid JSON' };
      assert.deepEqual(answer, expected, what);
    }
  });

  it('refuses a request without the right key before any handler runs', async () => {
    const answers = await suite.app.executeAsync(async () => {
      const post = async (headers) => {
        const response = await fetch('lumetta://localhost/' + encodeURIComponent('plugin:dialog|save'), {
          method: 'POST',
          headers: { 'content-type': 'application/json', ...headers },
          body: '{"options":{}}',
        });
        return [response.status, await response.text()];
      };
      return [await post({}), await post({ 'lumetta-invoke-key': 'x'.repeat(20) }), await post({ 'lumetta-invoke-key': '' })];
    });
    for (const answer of answers) assert.deepEqual(answer, [403, 'missing or wrong invoke key']);
    // No save dialog came up.
    await assert.rejects(execFileAsync('xdotool', ['search', '--onlyvisible', '--name', '^lumetta-brevox$']));
  });

  it('answers each request on its own: many at once, and while a dialog is open', async () => {
    const names = ['plugin:app|name', 'plugin:app|version', 'plugin:app|identifier', 'plugin:fs|read', 'save'];
    const results = await suite.app.executeAsync(async (names) => {
      const calls = [];
      for (let i = 0; i < 40; i++) {
        const name = names[i % names.length];
        calls.push(window.__HOST_INTERNALS__.invoke(name, {}).then((v) => [name, 'ok', v], (e) => [name, 'error', e]));
      }
      return Promise.all(calls);
    }, names);
    const expected = {
      'plugin:app|name': ['ok', 'LumettaBrevox'],
      'plugin:app|version': ['ok', '0.1.0'],
      'plugin:app|identifier': ['ok', 'com.lumetta.brevox'],
      'plugin:fs|read': ['error', 'Command plugin:fs|read not allowed by ACL'],
      save: ['error', 'Command save not found'],
    };
    assert.equal(results.length, 40);
    for (const [name, kind, value] of results) assert.deepEqual([kind, value], expected[name], name);

    // The save dialog waits for the user; other commands and the page go on.
    await suite.app.execute(() => {
      window.lbSave = 'pending';
      window.__HOST_INTERNALS__.invoke('plugin:dialog|save', { options: {} }).then(
        (v) => (window.lbSave = { value: v }),
        (e) => (window.lbSave = { error: e }),
      );
    });
    const dialog = await findWindow('^lumetta-brevox$', { onlyVisible: true });
    assert.deepEqual(await suite.app.invoke('plugin:app|version'), { ok: true, value: '0.1.0' });
    assert.equal(await suite.app.execute(() => window.lbSave), 'pending');
    await execFileAsync('xdotool', ['windowfocus', '--sync', dialog]);
    await execFileAsync('xdotool', ['key', '--window', dialog, 'Escape']);
    const save = await untilTrue('the cancelled save to answer', 60000, async () => {
      const state = await suite.app.execute(() => window.lbSave);
      return state !== 'pending' && state;
    });
    assert.deepEqual(save, { value: null });
  });

  it('gives the bridge only to its own page, which the window does not leave', async () => {
    const seen = await suite.app.executeAsync(async (decidedSource) => {
      location.href = 'about:blank';
      // eslint-disable-next-line no-eval
      await eval(`(${decidedSource})`)();
      const frame = document.createElement('iframe');
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      frame.src = 'lumetta://localhost/index.html';
      document.body.appendChild(frame);
      await loaded;
      const inFrame = typeof frame.contentWindow.__HOST_INTERNALS__;
      frame.remove();
      return [location.href, typeof window.__HOST_INTERNALS__, inFrame];
    }, HOST_DECIDED);
    assert.deepEqual(seen, ['lumetta://localhost/index.html', 'object', 'undefined']);
  });
});
