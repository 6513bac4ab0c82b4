// Which host commands the real page may send: the main window's grants,
// checked before any handler runs, and the answers the page's promise gets.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { programForSuite } from './harness.mjs';

const refused = (name) => ({ error: `Command ${name} not allowed by ACL` });
const notFound = (name) => ({ error: `Command ${name} not found` });

// [command, arguments, what the page receives]
const rows = [
  // Granted and answered by the app group from the compiled-in identity.
  ['plugin:app|version', {}, { value: '0.1.0' }],
  ['plugin:app|name', {}, { value: 'LumettaBrevox' }],
  ['plugin:app|identifier', {}, { value: 'com.lumetta.brevox' }],
  // Granted, answered by the resources group.
  ['plugin:resources|close', { rid: 4242 }, { error: 'resource id 4242 is not open' }],
  // Granted, but no handler serves them: the name after "|".
  ['plugin:tray|set_title', { title: 'x' }, notFound('set_title')],
  ['plugin:window|title', {}, notFound('title')],
  ['plugin:app|host_version', {}, notFound('host_version')],
  // Registered plugins and groups, commands not granted.
  ['plugin:dialog|message', { message: 'hi' }, refused('plugin:dialog|message')],
  ['plugin:dialog|confirm', { message: 'ok?' }, refused('plugin:dialog|confirm')],
  ['plugin:dialog|open', {}, refused('plugin:dialog|open')],
  ['plugin:fs|read', { rid: 1, len: 8 }, refused('plugin:fs|read')],
  ['plugin:fs|seek', { rid: 1, offset: 0, whence: 0 }, refused('plugin:fs|seek')],
  ['plugin:fs|fstat', { rid: 1 }, refused('plugin:fs|fstat')],
  ['plugin:fs|ftruncate', { rid: 1, len: 0 }, refused('plugin:fs|ftruncate')],
  ['plugin:app|default_window_icon', {}, refused('plugin:app|default_window_icon')],
  ['plugin:window|set_title', { value: 'x' }, refused('plugin:window|set_title')],
  // Malformed or case-changed plugin names have no entry.
  ['plugin:fs', {}, refused('plugin:fs')],
  ['plugin:fs|', {}, refused('plugin:fs|')],
  ['plugin:Dialog|save', {}, refused('plugin:Dialog|save')],
  ['plugin:dialog|Save', {}, refused('plugin:dialog|Save')],
  ['plugin:APP|version', {}, refused('plugin:APP|version')],
  // Without the exact prefix a name is the application's own, and the
  // application has none: the whole name comes back.
  ['save', {}, notFound('save')],
  ['Plugin:dialog|save', {}, notFound('Plugin:dialog|save')],
];

describe('command admission from the main window', () => {
  const suite = programForSuite();

  for (const [name, args, expected] of rows) {
    it(`${name} -> ${expected.error ?? JSON.stringify(expected.value)}`, async () => {
      const result = await suite.app.invoke(name, args);
      if ('value' in expected) {
        assert.deepEqual(result, { ok: true, value: expected.value });
      } else {
        assert.equal(result.ok, false, `resolved with ${JSON.stringify(result.value)}`);
        assert.equal(result.error, expected.error);
      }
    });
  }

  // The page's own file commands pass the grants and reach the file-system
  // plugin, which refuses a path the user never chose and a file never opened.
  for (const [name, args, options, refusal] of [
    ['plugin:fs|write_file', new Uint8Array([1, 2, 3]), { headers: { path: encodeURIComponent('/nonexistent-dir/x.png') } },
      /"\/nonexistent-dir\/x\.png"/],
    ['plugin:fs|open', { path: '/nonexistent-dir/x.png', options: { read: true } }, undefined, /"\/nonexistent-dir\/x\.png"/],
    ['plugin:fs|write', { rid: 4242, data: [1] }, undefined, /^no open file with resource id 4242$/],
  ]) {
    it(`${name} passes admission to the plugin`, async () => {
      const result = await suite.app.invoke(name, args, options);
      assert.equal(result.ok, false, `resolved with ${JSON.stringify(result.value)}`);
      assert.doesNotMatch(result.error, /not allowed by ACL/);
      assert.match(result.error, refusal);
    });
  }

  it('answers refused and granted commands sent at once, each with its own reply', async () => {
    const answers = await suite.app.executeAsync(() =>
      Promise.all(
        ['plugin:app|version', 'plugin:fs|read', 'plugin:app|name', 'plugin:dialog|message'].map((name) =>
          window.__HOST_INTERNALS__.invoke(name, {}).then(
            (value) => `ok ${value}`,
            (error) => `error ${error}`,
          ),
        ),
      ),
    );
    assert.deepEqual(answers, [
      'ok 0.1.0',
      'error Command plugin:fs|read not allowed by ACL',
      'ok LumettaBrevox',
      'error Command plugin:dialog|message not allowed by ACL',
    ]);
  });
});
