#!/usr/bin/env bash
# Dependencies point one way:
#   framework/core <- acl, assets, plugins, builtin <- host <- gtk <- src/
# Each folder may include only the folders this table allows, and only gtk/
# (and the program's start-up above it) may include GTK, GLib or WebKit.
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
platform='^#include <(gtk/|gdk/|glib|gio/|webkit2/|libsoup/|JavaScriptCore/)'

failures=0
for folder in "${!allowed[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      target="${line#*\"}"
      target="${target%%\"*}"
      target_folder="$(dirname "$target")"
      ok=0
      for permitted in ${allowed[$folder]}; do
        if [ "$target_folder" = "$permitted" ]; then ok=1; fi
      done
      if [ "$ok" = 0 ]; then
        echo "$file includes $target: $folder may include only ${allowed[$folder]}"
        failures=$((failures + 1))
      fi
    done < <(grep -E '^#include "' "$file" | grep '/' || true)
    if [ "$folder" != framework/gtk ] && grep -qE "$platform" "$file"; then
      echo "$file includes a GTK, GLib or WebKit header: only framework/gtk may"
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "layering: every include points down"
