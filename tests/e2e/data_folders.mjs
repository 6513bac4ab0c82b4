// The program's data folders on disk: fresh ones for a run, and the XDG
// variables that point it at them.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

// A fresh folder with data/, config/ and cache/ for XDG_*_HOME.
export async function makeDataDir() {
  return mkdtemp(path.join(tmpdir(), 'lb-e2e-'));
}

export async function removeDataDir(dir) {
  await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

export function xdgEnv(dataDir) {
  return {
    XDG_DATA_HOME: path.join(dataDir, 'data'),
    XDG_CONFIG_HOME: path.join(dataDir, 'config'),
    XDG_CACHE_HOME: path.join(dataDir, 'cache'),
  };
}
