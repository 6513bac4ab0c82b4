import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dialogSave } from './dialog.js';
import { bytesToNumber, fsOpen, fsWriteFile, FsFileHandle, SeekOrigin, StandardDirectory, toFileInfo } from './fs.js';
import { HostResource, invokeHost } from './invoke.js';
import { installRecordingBridge, removeRecordingBridge } from './recordingBridge.js';

let bridge;
beforeEach(() => {
  bridge = installRecordingBridge();
});
afterEach(removeRecordingBridge);

describe('invokeHost', () => {
  it('passes the name, the arguments and the options to the bridge', async () => {
    bridge.reply = () => 42;
    const options = { headers: { a: 'b' } };
    await expect(invokeHost('plugin:app|version', { x: 1 }, options)).resolves.toBe(42);
    await invokeHost('plugin:app|name');
    expect(bridge.calls.map(({ command, args, options }) => [command, args, options])).toEqual([
      ['plugin:app|version', { x: 1 }, options],
      ['plugin:app|name', {}, undefined],
    ]);
  });

  it('hands the host\'s refusal to the caller unchanged', async () => {
    bridge.reply = () => {
      throw 'Command plugin:fs|read not allowed by ACL';
    };
    await expect(invokeHost('plugin:fs|read', {})).rejects.toBe('Command plugin:fs|read not allowed by ACL');
  });
});

describe('dialogSave', () => {
  it('sends the options under "options" and answers the chosen path or null', async () => {
    const filters = [
      { name: 'PNG Image', extensions: ['png'] },
      { name: 'WebP Image', extensions: ['webp'] },
    ];
    bridge.reply = () => '/tmp/card.png';
    await expect(dialogSave({ filters })).resolves.toBe('/tmp/card.png');
    bridge.reply = () => null;
    await expect(dialogSave()).resolves.toBeNull();
    expect(bridge.calls.map(({ command, body }) => [command, body])).toEqual([
      ['plugin:dialog|save', JSON.stringify({ options: { filters } })],
      ['plugin:dialog|save', '{"options":{}}'],
    ]);
  });

  it('freezes the caller\'s options', async () => {
    const options = { title: 'Save' };
    await dialogSave(options);
    expect(Object.isFrozen(options)).toBe(true);
    expect(() => {
      'use strict';
      options.title = 'changed';
    }).toThrow(TypeError);
    expect(options.title).toBe('Save');
  });
});

describe('fsWriteFile with bytes', () => {
  const cases = [
    { name: 'a plain path', path: '/tmp/card.png', header: '%2Ftmp%2Fcard.png' },
    { name: 'spaces and non-ASCII letters', path: '/tmp/my kärtchen.webp', header: '%2Ftmp%2Fmy%20k%C3%A4rtchen.webp' },
    { name: 'a file URL object', path: new URL('file:///tmp/a%20b.png'), header: 'file%3A%2F%2F%2Ftmp%2Fa%2520b.png' },
  ];
  for (const { name, path, header } of cases) {
    it(`sends one write_file with the raw body and the path header (${name})`, async () => {
      const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
      await expect(fsWriteFile(path, bytes)).resolves.toBeUndefined();
      expect(bridge.calls).toHaveLength(1);
      const [call] = bridge.calls;
      expect(call.command).toBe('plugin:fs|write_file');
      expect(call.args).toBe(bytes);
      expect(Array.from(call.body)).toEqual([0x89, 0x50, 0x4e, 0x47, 0, 255]);
      expect(call.headers).toEqual({ path: header, options: 'undefined' });
    });
  }

  it('sends the write options as JSON text and an empty array still as a command', async () => {
    await fsWriteFile('/tmp/x.png', new Uint8Array(), { append: true });
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0].body).toHaveLength(0);
    expect(bridge.calls[0].headers.options).toBe('{"append":true}');
  });

  it('refuses a URL that is not a file URL before sending anything', async () => {
    for (const url of ['https://example.invalid/card.png', 'data:,x']) {
      await expect(fsWriteFile(new URL(url), new Uint8Array([1]))).rejects.toThrow(
        new TypeError('Must be a file URL.'),
      );
      await expect(fsOpen(new URL(url), {})).rejects.toThrow(TypeError);
    }
    expect(bridge.calls).toEqual([]);
  });

  it('hands a refused write to the caller', async () => {
    bridge.reply = () => {
      throw 'forbidden path: "/etc/passwd" was not chosen in a save dialog in this run';
    };
    await expect(fsWriteFile('/etc/passwd', new Uint8Array([1]))).rejects.toMatch('forbidden path');
  });
});

describe('fsWriteFile with a stream', () => {
  function streamOf(chunks, { failAfter } = {}) {
    let sent = 0;
    return new ReadableStream({
      pull(controller) {
        if (failAfter !== undefined && sent === failAfter) {
          controller.error(new Error('the stream broke'));
        } else if (sent < chunks.length) {
          controller.enqueue(chunks[sent++]);
        } else {
          controller.close();
        }
      },
    });
  }

  // What the host gets of one call: raw bytes with the handle's id in a
  // header, or anything else as JSON text.
  const sent = ({ command, body, headers }) => [command, body instanceof Uint8Array ? Array.from(body) : body, headers];

  it('opens the file, writes chunk after chunk as raw bytes and closes it', async () => {
    bridge.reply = (command) => (command === 'plugin:fs|open' ? 7 : null);
    const stream = streamOf([new Uint8Array([1, 2]), new Uint8Array([3])]);
    await fsWriteFile('/tmp/card.png', stream, { create: false, mode: 0o600 });
    expect(bridge.calls.map(sent)).toEqual([
      [
        'plugin:fs|open',
        JSON.stringify({
          path: '/tmp/card.png',
          options: { read: false, create: false, write: true, truncate: true, mode: 0o600 },
        }),
        undefined,
      ],
      ['plugin:fs|write', [1, 2], { rid: '7' }],
      ['plugin:fs|write', [3], { rid: '7' }],
      ['plugin:resources|close', '{"rid":7}', undefined],
    ]);
    expect(stream.locked).toBe(false);
  });

  // A stream stands for the file's new content, as a write of its bytes
  // would; what the caller asks for wins, and the host refuses truncating
  // together with appending.
  const OPENS = [
    { name: 'no options', options: undefined, opened: { read: false, create: true, write: true, truncate: true } },
    { name: 'append', options: { append: true }, opened: { read: false, create: true, write: true, truncate: false, append: true } },
    { name: 'append set false', options: { append: false }, opened: { read: false, create: true, write: true, truncate: true, append: false } },
    { name: 'truncate turned off', options: { truncate: false }, opened: { read: false, create: true, write: true, truncate: false } },
    { name: 'create turned off', options: { create: false }, opened: { read: false, create: false, write: true, truncate: true } },
  ];
  for (const { name, options, opened } of OPENS) {
    it(`opens a stream's file to replace its content unless told otherwise: ${name}`, async () => {
      bridge.reply = (command) => (command === 'plugin:fs|open' ? 7 : null);
      await fsWriteFile('/tmp/card.png', streamOf([new Uint8Array([1])]), options);
      expect(bridge.calls[0].command).toBe('plugin:fs|open');
      expect(bridge.calls[0].args.options).toEqual(opened);
    });
  }

  it('releases the reader and closes the handle also after a failure', async () => {
    for (const failure of ['write', 'stream']) {
      bridge = installRecordingBridge((command) => {
        if (command === 'plugin:fs|open') return 3;
        if (command === 'plugin:fs|write' && failure === 'write') throw 'disk full';
        return null;
      });
      const stream = streamOf([new Uint8Array([1]), new Uint8Array([2])], { failAfter: failure === 'stream' ? 1 : undefined });
      await expect(fsWriteFile('/tmp/card.png', stream)).rejects.toBeTruthy();
      expect(bridge.calls.at(-1)).toMatchObject({ command: 'plugin:resources|close', args: { rid: 3 } });
      expect(stream.locked, failure).toBe(false);
    }
  });

  it('hands the caller the failure of the copy, not that of the close after it', async () => {
    const cases = [
      { name: 'a refused write', write: 'disk full', close: 'bad resource id', expected: 'disk full' },
      { name: 'a write refused with an empty text', write: '', close: 'bad resource id', expected: '' },
      { name: 'a failed close alone', close: 'bad resource id', expected: 'bad resource id' },
    ];
    for (const { name, write, close, expected } of cases) {
      bridge = installRecordingBridge((command) => {
        if (command === 'plugin:fs|open') return 3;
        if (command === 'plugin:fs|write' && write !== undefined) throw write;
        if (command === 'plugin:resources|close') throw close;
        return null;
      });
      await expect(fsWriteFile('/tmp/card.png', streamOf([new Uint8Array([1])])), name).rejects.toBe(expected);
    }
  });

  function noise(size, seed = 1) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      bytes[i] = seed >>> 24;
    }
    return bytes;
  }

  // The bytes of all writes together, in order.
  function writtenBytes(calls) {
    const writes = calls.filter((call) => call.command === 'plugin:fs|write');
    return { bytes: Buffer.concat(writes.map((write) => write.body)), writes };
  }

  const MiB = 1024 * 1024;
  const CHUNKS = [
    { name: 'one 2 MiB chunk, as a Blob stream in the web view', chunks: () => [noise(2 * MiB)] },
    { name: 'one chunk larger than a JSON message may be', chunks: () => [new Uint8Array(3 * MiB).fill(255)] },
    { name: 'an ArrayBuffer and a view into the middle of one', chunks: () => [noise(300 * 1024 + 7, 6).buffer, noise(900 * 1024, 7).subarray(5, 700 * 1024)] },
    { name: 'a DataView and a Uint16Array', chunks: () => [new DataView(noise(64, 8).buffer, 3, 40), new Uint16Array(noise(32, 9).buffer)] },
    { name: 'an empty chunk between two', chunks: () => [noise(5, 10), new Uint8Array(0), noise(3, 11)] },
  ];
  for (const { name, chunks: make } of CHUNKS) {
    it(`writes each chunk of bytes whole as one raw body over the chunk's own memory: ${name}`, async () => {
      bridge.reply = (command) => (command === 'plugin:fs|open' ? 7 : null);
      const chunks = make();
      const views = chunks.map((chunk) =>
        chunk instanceof ArrayBuffer ? new Uint8Array(chunk) : new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength),
      );
      await expect(fsWriteFile('/tmp/card.bin', streamOf(chunks))).resolves.toBeUndefined();
      const { bytes, writes } = writtenBytes(bridge.calls);
      expect(writes).toHaveLength(chunks.length);
      expect(Buffer.compare(bytes, Buffer.concat(views))).toBe(0);
      for (const [i, write] of writes.entries()) {
        expect(write.args, `chunk ${i}`).toBe(chunks[i]);
        expect(write.headers).toEqual({ rid: '7' });
      }
      expect(bridge.calls.at(-1).command).toBe('plugin:resources|close');
    });
  }

  it('hands a chunk that is not bytes to the host as JSON, for it to judge', async () => {
    bridge.reply = (command) => (command === 'plugin:fs|open' ? 7 : null);
    await fsWriteFile('/tmp/card.bin', streamOf([[1, 2, 300], 'no bytes', { 0: 1 }]));
    expect(bridge.calls.filter((call) => call.command === 'plugin:fs|write').map(sent)).toEqual([
      ['plugin:fs|write', '{"rid":7,"data":[1,2,300]}', undefined],
      ['plugin:fs|write', '{"rid":7,"data":"no bytes"}', undefined],
      ['plugin:fs|write', '{"rid":7,"data":{"0":1}}', undefined],
    ]);
  });

  it('writes a 64 MiB Blob stream exactly', { timeout: 300000 }, async () => {
    bridge.reply = (command) => (command === 'plugin:fs|open' ? 7 : null);
    const input = noise(64 * MiB, 9);
    await expect(fsWriteFile('/tmp/card.bin', new Blob([input]).stream())).resolves.toBeUndefined();
    const { bytes } = writtenBytes(bridge.calls);
    expect(bytes.length).toBe(input.length);
    expect(Buffer.compare(bytes, input)).toBe(0);
  });
});

describe('FsFileHandle', () => {
  it('keeps its resource id read-only', () => {
    const handle = new FsFileHandle(5);
    expect(handle).toBeInstanceOf(HostResource);
    expect(handle.rid).toBe(5);
    expect(() => {
      handle.rid = 6;
    }).toThrow(TypeError);
    expect(handle.rid).toBe(5);
  });

  it('reads into the buffer and answers the count, or null at the end', async () => {
    const handle = new FsFileHandle(2);
    const buffer = new Uint8Array(4).fill(9);
    bridge.reply = () => new Uint8Array([10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 3]).buffer;
    await expect(handle.read(buffer)).resolves.toBe(3);
    expect(Array.from(buffer)).toEqual([10, 20, 30, 9]);
    bridge.reply = () => [0, 0, 0, 0, 0, 0, 0, 0];
    await expect(handle.read(buffer)).resolves.toBeNull();
    expect(bridge.calls.map(({ command, args }) => [command, args])).toEqual([
      ['plugin:fs|read', { rid: 2, len: 4 }],
      ['plugin:fs|read', { rid: 2, len: 4 }],
    ]);
  });

  it('reads into a zero-length buffer without sending anything', async () => {
    await expect(new FsFileHandle(2).read(new Uint8Array(0))).resolves.toBe(0);
    expect(bridge.calls).toEqual([]);
  });

  it('sends each file command with its argument keys, and bytes to write as the raw body', async () => {
    const handle = new FsFileHandle(4);
    bridge.reply = (command, args) => ({ 'plugin:fs|seek': 12, 'plugin:fs|write': args.byteLength ?? 2 })[command] ?? null;
    await expect(handle.seek(12, SeekOrigin.Start)).resolves.toBe(12);
    await expect(handle.truncate(3)).resolves.toBeUndefined();
    await expect(handle.write(new Uint8Array([7, 8]))).resolves.toBe(2);
    await expect(handle.write(new Uint8Array([1, 2, 3, 4]).subarray(1, 3))).resolves.toBe(2);
    await handle.write(new Uint8Array([5, 6]).buffer);
    await handle.write([9]);
    await handle.close();
    expect(bridge.calls.map(({ command, body, headers }) => [command, body instanceof Uint8Array ? Array.from(body) : body, headers])).toEqual([
      ['plugin:fs|seek', '{"rid":4,"offset":12,"whence":0}', undefined],
      ['plugin:fs|ftruncate', '{"rid":4,"len":3}', undefined],
      ['plugin:fs|write', [7, 8], { rid: '4' }],
      ['plugin:fs|write', [2, 3], { rid: '4' }],
      ['plugin:fs|write', [5, 6], { rid: '4' }],
      ['plugin:fs|write', '{"rid":4,"data":[9]}', undefined],
      ['plugin:resources|close', '{"rid":4}', undefined],
    ]);
  });

  it('sends bytes of any size in one write', async () => {
    const bytes = new Uint8Array(300 * 1024).fill(1);
    await new FsFileHandle(4).write(bytes);
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0].args).toBe(bytes);
  });

  it('answers stat with the host\'s information as file info', async () => {
    bridge.reply = () => ({
      blocks: 8, isFile: true, isDirectory: false, isSymlink: false, size: 5, mtime: 1700000000000,
      atime: 1700000001000, birthtime: null, readonly: false, fileAttributes: null, dev: 1, ino: 2,
      mode: 33188, nlink: 1, uid: 0, gid: 0, rdev: 0, blksize: 4096, extra: 'dropped',
    });
    const info = await new FsFileHandle(1).stat();
    expect(bridge.calls[0].command).toBe('plugin:fs|fstat');
    expect(Object.keys(info)).toEqual([
      'isFile', 'isDirectory', 'isSymlink', 'size', 'mtime', 'atime', 'birthtime', 'readonly',
      'fileAttributes', 'dev', 'ino', 'mode', 'nlink', 'uid', 'gid', 'rdev', 'blksize', 'blocks',
    ]);
    expect(info.mtime).toEqual(new Date(1700000000000));
    expect(info.atime).toEqual(new Date(1700000001000));
    expect(info.birthtime).toBeNull();
    expect(info.blocks).toBe(8);
  });

  it('opens through fsOpen with path and options', async () => {
    bridge.reply = () => 9;
    const handle = await fsOpen(new URL('file:///tmp/x.png'), { read: true });
    expect(handle).toBeInstanceOf(FsFileHandle);
    expect(handle.rid).toBe(9);
    expect(bridge.calls[0].body).toBe('{"path":"file:///tmp/x.png","options":{"read":true}}');
  });
});

describe('conversions and enumerations', () => {
  it('reads bytes as a big-endian number', () => {
    const rows = [
      [[0, 0, 0, 0, 0, 0, 1, 0], 256],
      [[0, 0, 0, 0, 0, 0, 0, 0], 0],
      [[1], 1],
      [[], 0],
      [[0xff, 0xff], 65535],
      [[0, 0x20, 0, 0, 0, 0, 0, 0], 2 ** 53],
    ];
    for (const [bytes, number] of rows) expect(bytesToNumber(new Uint8Array(bytes)), `${bytes}`).toBe(number);
    expect(bytesToNumber(new Uint8Array([1, 0]).buffer)).toBe(256);
  });

  it('maps names to numbers and numbers to names', () => {
    expect([StandardDirectory.Audio, StandardDirectory.Temp, StandardDirectory.Template]).toEqual([1, 12, 23]);
    expect([StandardDirectory[1], StandardDirectory[21]]).toEqual(['Audio', 'Home']);
    expect(Object.keys(StandardDirectory)).toHaveLength(46);
    expect([SeekOrigin.Start, SeekOrigin.Current, SeekOrigin.End]).toEqual([0, 1, 2]);
    expect(SeekOrigin[2]).toBe('End');
  });

  it('makes dates of the three times and keeps nulls', () => {
    const info = toFileInfo({ mtime: 0, atime: null, birthtime: 86400000 });
    expect(info.mtime).toEqual(new Date(0));
    expect(info.atime).toBeNull();
    expect(info.birthtime).toEqual(new Date(86400000));
  });
});
