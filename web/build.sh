#!/usr/bin/env bash
# Builds the web page into build/web/: static files only (the page, its
# script and style, and its worker with the module inside), ready for any
# static host or to be opened from disk. Needs Debian's emscripten, a C++
# compiler for the build machine and node.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's emscripten runs its tools with the node on the PATH, which does
# not look in Debian's own module folder by itself.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# WebAssembly's 128-bit vectors (every current browser has them) with the
# SSE2 intrinsics mapped onto them: the digest's inner loop is XXH3's SSE2
# one, and the comparison loops are vectorised.
emcmake cmake -S . -B build/web-module -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVARNEL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-msimd128 -msse2" >/dev/null 2>&1
cmake --build build/web-module -j "${JOBS:-5}"
rm -rf build/web
mkdir -p build/web
cp web/page/index.html web/page/page.js web/page/statuses.js web/page/style.css \
  web/page/icon.svg build/web/
# The failures in the page's words, from the tool's own table, so that they
# cannot drift apart.
"${CXX:-c++}" -std=c++20 -Wall -Wextra -Werror -Isrc web/module/status_table.cc \
  -o build/web-module/status_table
build/web-module/status_table >build/web/status_words.js
# The file store's names for the ways the module opens a file, from the
# module's own list.
"${CXX:-c++}" -std=c++20 -Wall -Wextra -Werror -Isrc web/module/store_modes.cc \
  -o build/web-module/store_modes
build/web-module/store_modes >build/web-module/store_modes.js
# The worker's script, whole, as a string the page holds: the page starts
# its worker from it (a Blob), which a browser allows from a file: address
# too, where it would not load a worker's file.
# The module's WebAssembly goes in as text too, handed to the module as its
# bytes, so that nothing is fetched, not even a data: address.
node -e '
  const fs = require("fs");
  const [wasm, ...scripts] = process.argv.slice(1);
  const bytes = "const VARNEL_WASM = " + JSON.stringify(fs.readFileSync(wasm).toString("base64")) + ";";
  const parts = [bytes, ...scripts.map((file) => fs.readFileSync(file, "utf8"))];
  process.stdout.write("// Written by web/build.sh: the worker (the module varnel.wasm and varnel.js,\n" +
                       "// store_modes.js, file_store.js, page_channel.js, zip_archive.js and\n" +
                       "// worker.js), for the page to start it from a Blob.\n" +
                       "\x27use strict\x27;\nconst WORKER_SOURCE = " +
                       JSON.stringify(parts.join("\n")) + ";\n");
' build/web-module/web/varnel.wasm build/web-module/web/varnel.js build/web-module/store_modes.js \
  web/page/file_store.js web/page/page_channel.js web/page/zip_archive.js web/page/worker.js \
  >build/web/worker_source.js
echo "built build/web/ ($(du -sk build/web | cut -f1) KiB)"
