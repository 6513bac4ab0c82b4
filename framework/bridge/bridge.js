// The page's way to the host: __HOST_INTERNALS__.invoke(name, args, options)
// returns a promise of the command's answer.
//
// Each command is a POST to the page's own origin whose path is the
// URI-encoded command name. JSON arguments travel as JSON text in UTF-8; a
// byte array (an ArrayBuffer or a typed-array view) travels unchanged as the
// body with the type application/octet-stream. Either body's length travels
// in a header of its own. options.headers become request headers.
// The host answers JSON (resolved parsed), raw bytes (resolved as an
// ArrayBuffer) or an error text (rejected with that text).
//
// The per-run key stays inside this closure; the page cannot read it. Page
// script runs after this one and may replace any global or prototype, so
// every function used here is taken now, and every object that holds the key
// has no prototype and only own data members: no page-defined method, getter
// or setter ever runs on it.
(function () {
  'use strict';

  // The host writes the key, its header names and its address in here.
  const INVOKE_KEY = "__LB_INVOKE_KEY__";
  const KEY_HEADER = "__LB_KEY_HEADER__";
  const LENGTH_HEADER = "__LB_LENGTH_HEADER__";  // a page cannot set Content-Length
  const TYPE_HEADER = 'content-type';
  const ENDPOINT = "__LB_ENDPOINT__";

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);

  const send = window.fetch.bind(window);
  const HeadersType = window.Headers;
  const Uint8ArrayType = Uint8Array;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const createRecord = Object.create;
  const ownKeys = Object.keys;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const toText = String;
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const textEncoder = new TextEncoder();
  const encodeText = uncurry(TextEncoder.prototype.encode);
  const parse = JSON.parse;
  const PromiseType = Promise;
  const lowerCase = uncurry(String.prototype.toLowerCase);
  const startsWith = uncurry(String.prototype.startsWith);
  const forEachHeader = uncurry(HeadersType.prototype.forEach);
  const getHeader = uncurry(HeadersType.prototype.get);
  const then = uncurry(Promise.prototype.then);
  const responseOk = getter(Response.prototype, 'ok');
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseText = uncurry(Response.prototype.text);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const bufferOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'buffer');
  const offsetOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteOffset');
  const lengthOf = getter(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength');
  const dataViewBuffer = getter(DataView.prototype, 'buffer');
  const dataViewOffset = getter(DataView.prototype, 'byteOffset');
  const dataViewLength = getter(DataView.prototype, 'byteLength');
  const bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  // instanceof would ask the page's Symbol.hasInstance; a built-in getter
  // throws for anything but its own kind of object.
  const takenBy = (read) => (value) => {
    try {
      read(value);
      return true;
    } catch {
      return false;
    }
  };
  const isDataView = takenBy(dataViewBuffer);
  const isArrayBuffer = takenBy(bufferLength);

  // A byte array as a view the page cannot redirect; anything else as JSON
  // text. Returned as a record: destructuring would run the page's iterator.
  function bodyOf(args) {
    const out = createRecord(null);
    if (isView(args)) {
      out.type = 'application/octet-stream';
      out.body = isDataView(args)
        ? new Uint8ArrayType(dataViewBuffer(args), dataViewOffset(args), dataViewLength(args))
        : new Uint8ArrayType(bufferOf(args), offsetOf(args), lengthOf(args));
    } else if (isArrayBuffer(args)) {
      out.type = 'application/octet-stream';
      out.body = new Uint8ArrayType(args);
    } else {
      // As bytes, so that the host learns the length and sizes its buffer once.
      out.type = 'application/json';
      out.body = encodeText(textEncoder, stringify(args === undefined ? {} : args));
    }
    return out;
  }

  // The caller's headers (a record, a list of pairs or a Headers object),
  // names lower-cased so that none can stand beside our own two.
  function headersOf(given) {
    const record = createRecord(null);
    const put = (name, value) => {
      const lower = lowerCase(toText(name));
      if (lower === KEY_HEADER || lower === TYPE_HEADER || lower === LENGTH_HEADER) return;
      const text = toText(value);
      record[lower] = lower in record ? record[lower] + ', ' + text : text;
    };
    if (given instanceof HeadersType) {
      forEachHeader(given, (value, name) => put(name, value));
    } else if (isArray(given)) {
      for (let i = 0; i < given.length; i++) put(given[i][0], given[i][1]);
    } else if (given !== undefined && given !== null) {
      const names = ownKeys(given);
      for (let i = 0; i < names.length; i++) put(names[i], given[names[i]]);
    }
    return record;
  }

  // Every member fetch reads, set here, so none is looked up elsewhere.
  function requestOf(headers, body) {
    const init = createRecord(null);
    init.method = 'POST';
    init.headers = headers;
    init.body = body;
    init.mode = 'same-origin';
    init.credentials = 'same-origin';
    init.cache = 'no-store';
    init.redirect = 'error';
    init.referrer = 'about:client';
    init.referrerPolicy = 'same-origin';  // the host reads the sender from Referer
    init.integrity = '';
    init.keepalive = false;
    init.signal = null;
    init.window = null;
    init.priority = 'auto';
    init.duplex = 'half';
    return init;
  }

  function invoke(name, args, options) {
    return new PromiseType((resolve, reject) => {
      const given = options !== undefined && options !== null ? options.headers : undefined;
      const headers = headersOf(given);
      const { type, body } = bodyOf(args);
      headers[TYPE_HEADER] = type;
      headers[LENGTH_HEADER] = toText(lengthOf(body));
      headers[KEY_HEADER] = INVOKE_KEY;
      const answered = (response) => {
        if (!responseOk(response)) return then(responseText(response), reject, reject);
        const contentType = getHeader(responseHeaders(response), TYPE_HEADER) || '';
        if (startsWith(contentType, 'application/octet-stream')) return then(responseBytes(response), resolve, reject);
        then(responseText(response), (text) => {
          try {
            resolve(text === '' ? null : parse(text));
          } catch (error) {
            reject(error);
          }
        }, reject);
      };
      then(send(ENDPOINT + encode(toText(name)), requestOf(headers, body)), answered, reject);
    });
  }

  defineProperty(window, '__HOST_INTERNALS__', {
    value: freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
