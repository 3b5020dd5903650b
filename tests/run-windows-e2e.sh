#!/usr/bin/env bash
# Builds the 32-bit Windows executable and runs the end-to-end suite against
# it under Wine, in a private Wine prefix that is removed afterwards.
#
#   tests/run-windows-e2e.sh [NATIVE_E2E_TESTS]
#
# NATIVE_E2E_TESTS is a varnel_e2e_tests binary of a Linux build; the Linux
# varnel binary beside it is used for the tests that cross patches between
# the two builds. Without it, both are built in build/windows-e2e.
# Needs no standard input and no display. Exits non-zero when a test fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/tests/wine-prefix.sh"

wine_build_exe
# A small Windows program that holds a file open, for the test of a message
# file in use by another program.
holder=$root/build/windows/hold_file.exe
i686-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static -s \
  -o "$holder" "$root/tests/windows/hold_file.cc"

if [[ $# -ge 1 ]]; then
  tests=$(realpath "$1")
else
  echo "== Building the Linux end-to-end tests (build/windows-e2e)"
  cmake -S "$root" -B "$root/build/windows-e2e" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/windows-e2e" --target varnel varnel_e2e_tests
  tests=$root/build/windows-e2e/varnel_e2e_tests
fi
native=$(dirname "$tests")/varnel
for file in "$exe" "$holder" "$tests" "$native"; do
  [[ -x $file ]] || { echo "missing: $file" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-wine-XXXXXX")
# Everything of the run goes below $work: the prefix, the Wine server's
# socket directory (kept below TMPDIR) and the test sandboxes.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
wine_prefix_enter "$work"
# Wine maps Windows names to the names on disk through the locale's
# character set: UTF-8, as on any desktop, whatever the calling shell has.
export LC_ALL=C.UTF-8

wine_prefix_boot

# Wine replaces TEMP and TMP with the values in the registry, and keeps its
# server socket below TMPDIR, so TMPDIR cannot vary from run to run. The
# harness hands each run its temporary directory in VARNEL_E2E_TEMP; the
# prefix's TEMP and TMP name it, and GetTempPathA reports it.
wine_prefix_temp REG_EXPAND_SZ '%VARNEL_E2E_TEMP%'
# No viewer is associated with text files, so showing a message always falls
# back to the console, as it does on Linux without a desktop session.
wine reg delete 'HKCR\.txt' /f </dev/null >/dev/null 2>&1 || true
wine reg delete 'HKCU\Software\Classes\.txt' /f </dev/null >/dev/null 2>&1 || true
wine_prefix_serve

echo "== Running $tests against $exe under Wine"
VARNEL_BINARY=$exe VARNEL_RUNNER=wine VARNEL_NATIVE_BINARY=$native VARNEL_HOLD_FILE=$holder \
  "$tests" </dev/null
