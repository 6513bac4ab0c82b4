// A stand-in for the host's bridge in tests: records every command as the
// host would receive it and answers from a script of replies.

export function installRecordingBridge(reply = () => null) {
  const calls = [];
  const bridge = {
    calls,
    reply,
    invoke(command, args, options) {
      // Headers pass through the platform's rules, as in the web view: a
      // missing value becomes the text "undefined".
      const headers = options?.headers ? Object.fromEntries(new Headers(options.headers)) : undefined;
      const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      calls.push({
        command,
        args,
        // What travels: raw bytes as they are, anything else as JSON text.
        body: isBytes ? new Uint8Array(args.buffer ?? args, args.byteOffset ?? 0, args.byteLength) : JSON.stringify(args),
        headers,
        options,
      });
      try {
        return Promise.resolve(bridge.reply(command, args, options));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  globalThis.__HOST_INTERNALS__ = bridge;
  return bridge;
}

export function removeRecordingBridge() {
  delete globalThis.__HOST_INTERNALS__;
}
