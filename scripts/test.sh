#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/bootstrap.sh
. scripts/node-env.sh
echo "test: building into build/ (the first build takes a few minutes)"
cmake -S . -B build -G Ninja
cmake --build build
# The browsers the tests start keep profiles, crash reports and caches in
# the home and temporary folders: give them ones of their own, gone when the
# run ends. The temporary one is not under build/: tests that write as another
# user need to reach it, and a clone in /root is out of their reach.
scratch="$root/build/test-home"
rm -rf "$scratch"
mkdir -p "$scratch/config" "$scratch/cache" "$scratch/data" "$scratch/state"
temporary="$(mktemp -d "${TMPDIR:-/tmp}/lumetta-brevox-tests.XXXXXX")"
chmod 1777 "$temporary"
trap 'rm -rf "$scratch" "$temporary" || true' EXIT
export HOME="$scratch" TMPDIR="$temporary" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state"
# The tests run npm scripts; npm need not ask the registry for a newer npm.
export npm_config_update_notifier=false
# xdotool types the tests' non-ASCII file names only in a UTF-8 locale, and a
# bare system sets none.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
echo "test: running the tests under a virtual display of their own (about 7 minutes)"
# The end-to-end tests open real windows: give them a display of their own.
xvfb-run -a -s "-screen 0 3000x2400x24" ctest --test-dir build --output-on-failure "$@"
