#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/bootstrap.sh
. scripts/node-env.sh
cmake -S . -B build -G Ninja
cmake --build build
# The end-to-end tests open real windows: give them a display of their own.
xvfb-run -a -s "-screen 0 3000x2400x24" ctest --test-dir build --output-on-failure "$@"
