#!/usr/bin/env bash
# Every library below gtk/ links and is tested without GTK or WebKit: the
# test programs of those libraries must not load them.
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: check_no_gtk.sh <test program>..."; exit 2; }
failures=0
for program in "$@"; do
  loaded="$(ldd "$program" | grep -E 'lib(gtk|gdk|webkit2gtk|javascriptcoregtk|soup)-' || true)"
  if [ -n "$loaded" ]; then
    echo "$(basename "$program") loads GTK or WebKit:"
    echo "$loaded"
    failures=$((failures + 1))
  else
    echo "$(basename "$program"): no GTK, no WebKit"
  fi
done
[ "$failures" -eq 0 ]
