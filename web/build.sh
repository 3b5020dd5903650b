#!/usr/bin/env bash
# Builds the web page into build/web/: static files only (the page, its
# script and style, the worker and the module), ready for any static host.
# Needs Debian's emscripten.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's emscripten runs its tools with the node on the PATH, which does
# not look in Debian's own module folder by itself.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B build/web-module -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVARNEL_BUILD_TESTS=OFF >/dev/null 2>&1
cmake --build build/web-module -j "${JOBS:-5}"
rm -rf build/web
mkdir -p build/web
cp web/page/* build/web/
# The statuses in words, from the tool's own table, so that they cannot
# drift apart.
{
  echo "// Written by web/build.sh from src/base/failure.h."
  echo "'use strict';"
  echo "const STATUS_WORDS = {"
  echo "  0: \"success\","
  sed -nE 's/^ +k[A-Za-z]+ = ([0-9]+), +\/\/\/< (.*)$/  \1: "\2",/p' src/base/failure.h
  echo "};"
} >build/web/status_words.js
cp build/web-module/web/varnel.js build/web-module/web/varnel.wasm build/web/
echo "built build/web/ ($(du -sk build/web | cut -f1) KiB)"
