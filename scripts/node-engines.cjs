// Tells whether a Node.js version satisfies every `engines.node` range that
// the packages of a lock file declare.
//   node node-engines.cjs <package-lock.json> [<npm folder>] [--version <v>]
// The version defaults to the running Node's. Exit status: 0 it does, 1 it
// does not (one line on stderr names the packages), 2 it cannot tell.
// Plain CommonJS on purpose: it must run on whatever old Node a machine has.
'use strict';
const fs = require('fs');
const path = require('path');

// The range logic is npm's own: every npm carries semver, laid out either
// inside it (upstream) or beside it (Debian's /usr/share/nodejs).
function loadSemver(npmDir) {
  const tries = [];
  if (npmDir) {
    tries.push(path.join(npmDir, 'node_modules', 'semver'));
    tries.push(path.join(path.dirname(npmDir), 'semver'));
  }
  tries.push('semver');
  for (const where of tries) {
    try {
      return require(where);
    } catch (_) {
      // try the next layout
    }
  }
  return null;
}

function main(argv) {
  const args = [];
  let version = process.version;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--version') version = argv[++i];
    else args.push(argv[i]);
  }
  const [lockPath, npmDir] = args;
  if (!lockPath) {
    console.error('usage: node-engines.cjs <package-lock.json> [<npm folder>] [--version <v>]');
    return 2;
  }
  const semver = loadSemver(npmDir);
  if (!semver) {
    console.error('node-engines: cannot find npm\'s semver module');
    return 2;
  }
  if (!semver.valid(semver.clean(version || ''))) {
    console.error(`node-engines: not a version: ${version}`);
    return 2;
  }
  const lock = JSON.parse(fs.readFileSync(lockPath, 'utf8'));
  const missed = [];
  for (const [where, pkg] of Object.entries(lock.packages || {})) {
    const range = pkg.engines && pkg.engines.node;
    if (range && !semver.satisfies(version, range)) missed.push([where.replace(/^.*node_modules\//, ''), range]);
  }
  if (!missed.length) return 0;
  // One line that names the page's own dependencies among them, the names a
  // reader knows, or else the first three.
  const top = lock.packages[''] || {};
  const direct = new Set(Object.keys(Object.assign({}, top.dependencies, top.devDependencies)));
  const own = missed.filter(([name]) => direct.has(name));
  const named = own.length ? own : missed.slice(0, 3);
  const shown = named.map(([name, range]) => `${name} ("${range}")`).join(', ');
  const rest = missed.length > named.length ? ` and ${missed.length - named.length} more` : '';
  console.error(`node-engines: ${missed.length} of the page's packages need another Node.js than ${version}: ${shown}${rest}`);
  return 1;
}

process.exitCode = main(process.argv.slice(2));
