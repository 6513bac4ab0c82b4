#!/usr/bin/env bash
# check_includes.sh on a small tree of its own: it passes includes that point
# down and names each one that does not.
set -euo pipefail
checker="$(dirname "$0")/check_includes.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

write() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "${@:2}" >"$tree/$1"
}
expect() {
  local want_rc="$1" want="$2" out rc=0
  out="$(bash "$checker" "$tree" 2>&1)" || rc=$?
  if [ "$rc" != "$want_rc" ] || [ "$(printf '%s\n' "$out" | sort)" != "$(printf '%s\n' "$want" | sort)" ]; then
    printf 'expected exit %s and:\n%s\ngot exit %s and:\n%s\n' "$want_rc" "$want" "$rc" "$out"
    exit 1
  fi
}

write framework/core/result.h '#pragma once'
write framework/host/router.cpp '#include "framework/core/result.h"' '#include "framework/host/router.h"' '#include <string>'
write framework/gtk/scheme.cpp '#include "framework/host/router.h"' '#include <webkit2/webkit2.h>'
write framework/plugins/local.cpp '#include "local.h"'
expect 0 'layering: every include points down'

write framework/core/result.h '#pragma once' '#include "framework/host/router.h"'
write framework/plugins/fs.cpp '#include "framework/acl/admission.h"' '#include <glib.h>' '#include <gio/gio.h>'
write framework/host/deep.cpp '#include "framework/core/detail/x.h"'
expect 1 'framework/core/result.h includes framework/host/router.h: framework/core may include only framework/core
framework/plugins/fs.cpp includes framework/acl/admission.h: framework/plugins may include only framework/core framework/plugins
framework/plugins/fs.cpp includes a GTK, GLib or WebKit header: only framework/gtk may
framework/host/deep.cpp includes framework/core/detail/x.h: framework/host may include only framework/core framework/acl framework/assets framework/builtin framework/host
4 include(s) break the layering'

rm -rf "${tree:?}"/*
expect 1 "layering: no sources found under $tree"
echo "check_includes.sh refuses what breaks the layering"
