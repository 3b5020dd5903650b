#!/usr/bin/env bash
# Times the web page against the browser's own floor and the console tool
# on 64 MiB and 256 MiB inputs, in chromium and in Firefox
# (bench/web_page.mjs). Needs what tests/run-web.sh needs; builds the page
# and the release binary first. Inputs and scratch go to bench/work/web/, or
# to WORK (a relative or an absolute path).
#
#   bash bench/run-web.sh                      # sparse and dense, 64 and 256 MiB
#   bash bench/run-web.sh sparse:1024 ...      # any KIND:MIB of bench/gen.c
set -euo pipefail
cd "$(dirname "$0")/.."
work=${WORK:-bench/work/web}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ -x build/release/varnel ] || { cmake --preset release >/dev/null && cmake --build --preset release -j 5 --target varnel; }
bash web/build.sh >/dev/null
# A copy of its own, so that a rebuild meanwhile does not change the page.
rm -rf "$work/page" && cp -r build/web "$work/page"
(cd tests/web && npm ci --no-audit --no-fund --silent)
cc -O2 -o "$work/gen" bench/gen.c
if [ $# -eq 0 ]; then set -- sparse:64 sparse:256 dense:64 dense:256; fi
node bench/web_page.mjs "$PWD/build/release/varnel" "$work/page" "$work" "$@"
