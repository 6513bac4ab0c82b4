#!/usr/bin/env bash
# Dependencies point one way:
#   framework/core <- acl, assets, plugins, builtin <- host <- gtk <- src/
# Each folder may include only the folders this table allows, and only gtk/
# (and the program's start-up above it) may include GTK, GLib or WebKit.
# Every file is read in one awk pass: a process per include made this slow.
set -euo pipefail
root="${1:?usage: check_includes.sh <repository root>}"
cd "$root"

declare -A allowed=(
  [framework/core]="framework/core"
  [framework/acl]="framework/core framework/acl"
  [framework/assets]="framework/core framework/assets"
  [framework/plugins]="framework/core framework/plugins"
  [framework/builtin]="framework/core framework/builtin"
  [framework/host]="framework/core framework/acl framework/assets framework/builtin framework/host"
  [framework/gtk]="framework/core framework/acl framework/assets framework/host framework/gtk"
  [src/manifest]="framework/core framework/acl framework/assets framework/host src/manifest"
)

table=''
files=()
for folder in "${!allowed[@]}"; do
  table+="$folder=${allowed[$folder]};"
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] && files+=("$file")
  done
done
[ "${#files[@]}" -gt 0 ] || { echo "layering: no sources found under $root"; exit 1; }

awk -v table="$table" '
  function folder_of(path) { sub(/\/[^\/]*$/, "", path); return path }
  BEGIN {
    rows = split(table, row, ";")
    for (i = 1; i <= rows; i++) {
      if (row[i] == "") continue
      split(row[i], pair, "=")
      permitted[pair[1]] = pair[2]
      n = split(pair[2], list, " ")
      for (j = 1; j <= n; j++) may[pair[1], list[j]] = 1
    }
    platform = "^#include <(gtk/|gdk/|glib|gio/|webkit2/|libsoup/|JavaScriptCore/)"
  }
  FNR == 1 { folder = folder_of(FILENAME); platform_seen = 0 }
  /^#include "/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    if (target ~ /\// && !((folder, folder_of(target)) in may)) {
      print FILENAME " includes " target ": " folder " may include only " permitted[folder]
      failures++
    }
  }
  $0 ~ platform && folder != "framework/gtk" && !platform_seen {
    print FILENAME " includes a GTK, GLib or WebKit header: only framework/gtk may"
    platform_seen = 1
    failures++
  }
  END {
    if (failures > 0) {
      print failures " include(s) break the layering"
      exit 1
    }
    print "layering: every include points down"
  }
' "${files[@]}"
