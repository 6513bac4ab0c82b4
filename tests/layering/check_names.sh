#!/usr/bin/env bash
# The framework names nothing of the program: the program's names reach it
# through the application context.
set -euo pipefail
root="${1:?usage: check_names.sh <repository root>}"
if grep -rniE 'lumetta|brevox' "$root/framework"; then
  echo "framework/ names the program (above); take the name from the application context"
  exit 1
fi
