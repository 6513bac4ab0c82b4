// The one door to the host: every command goes through the bridge that the
// host's initialisation script installs before the page runs.

export function invokeHost(command, args = {}, options) {
  return globalThis.__HOST_INTERNALS__.invoke(command, args, options);
}

// A host-side object (an open file, say) known to the page by its id.
export class HostResource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  async close() {
    return invokeHost('plugin:resources|close', { rid: this.rid });
  }
}
