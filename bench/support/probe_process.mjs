// What the whole-process benchmarks share: building a bare WebKitGTK probe
// from its C source, running it until it prints its "result <JSON>" line,
// and the medians and quartiles they report.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const support = path.dirname(fileURLToPath(import.meta.url));

// Compiles `source` into `binary` against WebKitGTK.
export function buildProbe(source, binary) {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', `-I${support}`, source, ...flags, '-o', binary]);
}

// Runs the probe and gives what its result line holds; killed after `timeoutMs`.
export async function runProbe(binary, args, { env = process.env, timeoutMs = 300000 } = {}) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  await new Promise((resolve) => child.on('exit', resolve));
  clearTimeout(timer);
  const line = out.split('\n').find((l) => l.startsWith('result '));
  if (!line) throw new Error(`the probe ${binary} printed no result: ${out}`);
  return JSON.parse(line.slice(7));
}

export const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.round((s.length - 1) * q))];
  return { median: at(0.5), q1: at(0.25), q3: at(0.75), n: s.length };
};

export const show = (v, unit = 'ms', digits = 1) =>
  `${v.median.toFixed(digits)} ${unit} (quartiles ${v.q1.toFixed(digits)}–${v.q3.toFixed(digits)}, n=${v.n})`;
