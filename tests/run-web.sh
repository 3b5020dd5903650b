#!/usr/bin/env bash
# The browser rows: builds the web page (web/build.sh) and runs it in
# Debian's chromium and firefox-esr, headless, driven by puppeteer-core from
# tests/web's committed lock file, against the console tool of the release
# build. Screenshots of each state are left in
# build/web-test/screenshots/<browser>/. The worker's file store and the
# page's ZIP archive are tested on their own first, under node, then the
# whole worker on sparse files of 6 GiB (files with holes: they take a few
# KiB of disk).
# Installs what it needs when run as root: emscripten, chromium, firefox-esr,
# xxhash (xxh128sum, which the rows compare the page's digest with), unzip
# (which opens the page's archives as a receiver's system does), nodejs, npm.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

missing=()
for package in emscripten chromium firefox-esr xxhash unzip; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
# A node of another origin (with its own npm) serves as well as Debian's.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run-web: missing packages (install as root): ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  apt-get install -y -qq -o DPkg::Lock::Timeout=900 "${missing[@]}" </dev/null
fi

if [ ! -x build/release/varnel ]; then
  cmake --preset release >/dev/null && cmake --build --preset release -j 5 --target varnel
fi
bash web/build.sh
(cd tests/web && npm ci --no-audit --no-fund --silent)
rm -rf build/web-test
echo "== the worker's file store, under node"
node tests/web/file_store_test.mjs
echo "== the page's ZIP archive, under node"
node tests/web/zip_archive_test.mjs
echo "== the worker on files of 6 GiB, under node"
VARNEL_BINARY=build/release/varnel PAGE_DIR=build/web node tests/web/large_file_test.mjs
echo "== the page in chromium and in Firefox"
VARNEL_BINARY=build/release/varnel PAGE_DIR=build/web SCREENSHOTS=build/web-test/screenshots \
  node tests/web/page_test.mjs
