#!/usr/bin/env bash
# Builds the benchmarks and runs them all.
#   scripts/bench.sh [build folder]   (default build-bench/, with its own page build)
# A given folder is configured with the benchmarks turned on and rebuilt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/bootstrap.sh
. scripts/node-env.sh
configure=(-DLB_BUILD_BENCHMARKS=ON)
if [ $# -eq 0 ]; then
  build="$root/build-bench"
  configure+=("-DLB_FRONTEND_DIST=$build/dist")
else
  build="$(realpath -m "$1")"
fi
cmake -S . -B "$build" -G Ninja "${configure[@]}"
cmake --build "$build"
# The whole-process benchmarks look for the page where this build put it.
LB_FRONTEND_DIST="$(sed -n 's/^LB_FRONTEND_DIST:PATH=//p' "$build/CMakeCache.txt")"
export LB_FRONTEND_DIST
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program"
done
for script in bench/*/*.sh bench/*/*.mjs; do
  [ -f "$script" ] || continue
  echo "== $script"
  case "$script" in
    *.sh) LB_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 3000x2400x24" bash "$script" ;;
    *.mjs) LB_BUILD_DIR="$build" xvfb-run -a -s "-screen 0 3000x2400x24" node "$script" ;;
  esac
done
