#!/usr/bin/env bash
# Runs every benchmark against a built tree (scripts/test.sh or run.sh builds it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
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
