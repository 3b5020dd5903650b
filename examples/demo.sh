#!/usr/bin/env bash
# Shows the tool's main job on the bundled example files: create a patch,
# apply it, undo it, then package it as a self-applying executable and run
# that. Works in a fresh temporary directory; the examples stay untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The tool-only build (`cmake --preset tool`) first, then the one with the
# tests; VARNEL names any other binary.
if [ -n "${VARNEL:-}" ]; then
  varnel=$VARNEL
elif [ -x "$here/../build/tool/varnel" ]; then
  varnel=$here/../build/tool/varnel
else
  varnel=$here/../build/release/varnel
fi
if [ ! -x "$varnel" ]; then
  echo "demo.sh: no varnel binary at $varnel; build it with: cmake --preset tool && cmake --build --preset tool" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$here/original.bin" firmware.bin
cp "$here/patched.bin" firmware-fixed.bin
cp "$here/message.txt" message.txt

step() {
  local shown=("$@")
  [ "$1" = "$varnel" ] && shown[0]=varnel
  printf '\n$ %s\n' "${shown[*]}"
  "$@"
}
same() { if cmp -s "$1" "$2"; then echo "$1 equals $2"; else echo "$1 differs from $2"; fi; }

step "$varnel" --original firmware.bin --patched firmware-fixed.bin --patch fix.pat --message message.txt
step "$varnel" --patch fix.pat
same firmware.bin firmware-fixed.bin
step "$varnel" --patch fix.pat --reverse
same firmware.bin "$here/original.bin"

step "$varnel" --original firmware.bin --patched firmware-fixed.bin --patch fix-firmware --message message.txt --executable
mkdir customer
cp fix-firmware "$here/original.bin" customer/
mv customer/original.bin customer/firmware.bin
cd customer
step ./fix-firmware
same firmware.bin ../firmware-fixed.bin
step ./fix-firmware --reverse
same firmware.bin "$here/original.bin"
