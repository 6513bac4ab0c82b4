// The page's way to the host: __HOST_INTERNALS__.invoke(name, args, options)
// returns a promise of the command's answer.
//
// Each command is a POST to the page's own origin whose path is the
// URI-encoded command name. JSON arguments travel as JSON text; a byte array
// (an ArrayBuffer or a typed-array view) travels unchanged as the body with
// the type application/octet-stream. options.headers become request headers.
// The host answers JSON (resolved parsed), raw bytes (resolved as an
// ArrayBuffer) or an error text (rejected with that text).
//
// The per-run key stays inside this closure; the page cannot read it.
(function () {
  'use strict';

  const INVOKE_KEY = "__LB_INVOKE_KEY__";
  const KEY_HEADER = 'lumetta-invoke-key';
  const ENDPOINT = 'lumetta://localhost/';

  // Taken now, before any page script runs, so that a page replacing them
  // cannot see the key.
  const send = window.fetch.bind(window);
  const HeadersType = window.Headers;
  const isView = ArrayBuffer.isView;
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function bodyOf(args) {
    if (args instanceof ArrayBuffer) return { body: args, type: 'application/octet-stream' };
    if (isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return { body: bytes, type: 'application/octet-stream' };
    }
    return { body: stringify(args === undefined ? {} : args), type: 'application/json' };
  }

  async function invoke(name, args, options) {
    const given = options && options.headers !== undefined ? options.headers : undefined;
    const headers = new HeadersType(given);
    const { body, type } = bodyOf(args);
    headers.set('content-type', type);
    headers.set(KEY_HEADER, INVOKE_KEY);

    const response = await send(ENDPOINT + encode(String(name)), { method: 'POST', headers, body });
    if (!response.ok) throw await response.text();
    const contentType = response.headers.get('content-type') || '';
    if (contentType.startsWith('application/octet-stream')) return response.arrayBuffer();
    const text = await response.text();
    return text === '' ? null : parse(text);
  }

  Object.defineProperty(window, '__HOST_INTERNALS__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
