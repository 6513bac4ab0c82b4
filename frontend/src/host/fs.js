import { HostResource, invokeHost } from './invoke.js';

function twoWay(entries) {
  const table = {};
  for (const [name, value] of entries) {
    table[name] = value;
    table[value] = name;
  }
  return Object.freeze(table);
}

export const StandardDirectory = twoWay([
  ['Audio', 1], ['Cache', 2], ['Config', 3], ['Data', 4], ['LocalData', 5], ['Document', 6],
  ['Download', 7], ['Picture', 8], ['Public', 9], ['Video', 10], ['Resource', 11], ['Temp', 12],
  ['AppConfig', 13], ['AppData', 14], ['AppLocalData', 15], ['AppCache', 16], ['AppLog', 17],
  ['Desktop', 18], ['Executable', 19], ['Font', 20], ['Home', 21], ['Runtime', 22], ['Template', 23],
]);

export const SeekOrigin = twoWay([['Start', 0], ['Current', 1], ['End', 2]]);

function checkFileUrl(path) {
  if (path instanceof URL && path.protocol !== 'file:') {
    throw new TypeError('Must be a file URL.');
  }
}

function pathText(path) {
  return path instanceof URL ? path.toString() : path;
}

// What the bridge sends as a raw body: an ArrayBuffer or a typed-array view.
const isBytes = (data) => data instanceof ArrayBuffer || ArrayBuffer.isView(data);

// Big-endian, from the first byte to the last. Exact up to 2^53.
export function bytesToNumber(bytes) {
  const view = new Uint8ClampedArray(bytes);
  let result = 0;
  for (const byte of view) result = result * 256 + byte;
  return result;
}

export function toFileInfo(info) {
  const date = (value) => (value === null || value === undefined ? null : new Date(value));
  return {
    isFile: info.isFile,
    isDirectory: info.isDirectory,
    isSymlink: info.isSymlink,
    size: info.size,
    mtime: date(info.mtime),
    atime: date(info.atime),
    birthtime: date(info.birthtime),
    readonly: info.readonly,
    fileAttributes: info.fileAttributes,
    dev: info.dev,
    ino: info.ino,
    mode: info.mode,
    nlink: info.nlink,
    uid: info.uid,
    gid: info.gid,
    rdev: info.rdev,
    blksize: info.blksize,
    blocks: info.blocks,
  };
}

export class FsFileHandle extends HostResource {
  // Fills `buffer` from its start; resolves to the count read, or null at the end.
  async read(buffer) {
    if (buffer.byteLength === 0) return 0;
    const answer = await invokeHost('plugin:fs|read', { rid: this.rid, len: buffer.byteLength });
    const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : Uint8Array.from(answer);
    // The host sends the bytes and then their count as 8 big-endian bytes.
    const count = bytesToNumber(bytes.subarray(bytes.length - 8));
    const target = ArrayBuffer.isView(buffer)
      ? new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength)
      : new Uint8Array(buffer);
    target.set(bytes.subarray(0, bytes.length - 8));
    return count === 0 ? null : count;
  }

  async seek(offset, whence) {
    return invokeHost('plugin:fs|seek', { rid: this.rid, offset, whence });
  }

  async stat() {
    return toFileInfo(await invokeHost('plugin:fs|fstat', { rid: this.rid }));
  }

  async truncate(len) {
    await invokeHost('plugin:fs|ftruncate', { rid: this.rid, len });
  }

  // Bytes travel as the raw body, over their own memory, with the handle's
  // id in a header; anything else goes as JSON for the host to judge.
  async write(data) {
    if (isBytes(data)) return invokeHost('plugin:fs|write', data, { headers: { rid: String(this.rid) } });
    return invokeHost('plugin:fs|write', { rid: this.rid, data });
  }
}

export async function fsOpen(path, options) {
  checkFileUrl(path);
  const rid = await invokeHost('plugin:fs|open', { path: pathText(path), options });
  return new FsFileHandle(rid);
}

// A stream is the file's new content, as bytes given whole would be: the
// old content goes unless the caller appends (the host refuses truncating
// and appending together) or says otherwise.
function streamOpenOptions(options) {
  return { read: false, create: true, write: true, truncate: !options?.append, ...options };
}

// Writes `data` (bytes, or a readable stream of byte chunks) to `path`.
export async function fsWriteFile(path, data, options) {
  checkFileUrl(path);

  if (data instanceof ReadableStream) {
    const file = await fsOpen(path, streamOpenOptions(options));
    const reader = data.getReader();
    let failure = null;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        await file.write(value);
      }
    } catch (error) {
      failure = { error };
    }
    reader.releaseLock();
    try {
      await file.close();
    } catch (error) {
      // A failed copy is what the caller hears of, not the close after it.
      failure ??= { error };
    }
    if (failure) throw failure.error;
    return;
  }

  await invokeHost('plugin:fs|write_file', data, {
    headers: {
      path: encodeURIComponent(pathText(path)),
      // No options: JSON.stringify gives undefined, which the header carries as "undefined".
      options: JSON.stringify(options),
    },
  });
}
