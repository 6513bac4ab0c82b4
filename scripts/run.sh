#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/bootstrap.sh
. scripts/node-env.sh
echo "run: building into build/ (the first build takes a few minutes)"
cmake -S . -B build -G Ninja
cmake --build build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  printf 'run: start it on a virtual one with: xvfb-run -a %q\n' "$root/build/lumetta-brevox" >&2
  exit 1
fi
exec build/lumetta-brevox
