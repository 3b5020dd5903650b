#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user meets it: lints the
# manual page, checks the package's fields and file list, installs it with
# dpkg, runs the installed varnel on the bundled example files (create,
# apply, reverse, self-applying executable), renders the installed manual
# page, tries the installed bash completion, and removes the package again.
#
#   tests/run-package-check.sh
#
# Needs cmake, ninja, g++, dpkg-dev, gzip, man-db, mandoc and bash-completion
# (.ci/run installs them); runs lintian too when it is there. Installing
# needs root: without it the steps after the package checks are skipped with
# a message. Exits non-zero at the first check that fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$root/build/package
work=$(mktemp -d)
installed=0

cleanup() {
  if [ "$installed" = 1 ]; then
    echo "== Removing the package after a failure"
    dpkg -r varnel >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Fails unless files $1 and $2 are equal; $3 says what they are.
same_file() {
  cmp -s "$1" "$2" || fail "$3: $1 differs from $2"
}

# Fails unless the text $2 equals the text $1; $3 says what it is.
same_text() {
  [ "$1" = "$2" ] && return 0
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") >&2 || true
  fail "$3 (expected first, got second)"
}

echo "== Lint of the manual page"
lint=$(mandoc -T lint -W all doc/varnel.1 2>&1) || true
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
lint=$(groff -man -ww -z doc/varnel.1 2>&1) || fail "groff failed: $lint"
[ -z "$lint" ] || fail "groff -man -ww: $lint"

echo "== Release build without tests ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel 6

echo "== Debian package"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb in $build, found: ${debs[*]}"
fi
deb=${debs[0]}
echo "$deb"
dpkg-deb -I "$deb"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
same_text "varnel_${version}_${arch}.deb" "$(basename "$deb")" "package file name"
field() { dpkg-deb -f "$deb" "$1"; }
same_text varnel "$(field Package)" "Package field"
same_text "$version" "$(field Version)" "Version field"
same_text "$arch" "$(field Architecture)" "Architecture field"
same_text utils "$(field Section)" "Section field"
# The tool is linked statically: it needs no library of the machine, and
# names no program interpreter.
same_text "" "$(field Depends)" "Depends field"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
description=$(field Description)
summary=${description%%$'\n'*}
if [ -z "$summary" ] || [ "${#summary}" -gt 80 ]; then fail "bad summary line: $summary"; fi
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description"

# Only the tool and its documentation, with their usual owners and modes; no
# test program.
expected_files='-rwxr-xr-x root/root ./usr/bin/varnel
-rw-r--r-- root/root ./usr/share/bash-completion/completions/varnel
-rw-r--r-- root/root ./usr/share/doc/varnel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/varnel/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/varnel
-rw-r--r-- root/root ./usr/share/man/man1/varnel.1.gz'
same_text "$expected_files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k3)" \
  "package file list"

dpkg-deb -x "$deb" "$work/unpacked"
same_file LICENSE "$work/unpacked/usr/share/doc/varnel/copyright" "copyright file"
same_file completion/varnel "$work/unpacked/usr/share/bash-completion/completions/varnel" \
  "completion file"
gzip -dc "$work/unpacked/usr/share/man/man1/varnel.1.gz" >"$work/varnel.1"
same_file doc/varnel.1 "$work/varnel.1" "manual page"

if command -v lintian >/dev/null; then
  echo "== lintian"
  report=$(lintian "$deb" 2>/dev/null) || true
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
  if grep -q 'shared-library-lacks-prerequisites' <<<"$report"; then
    fail "lintian's note on the static binary was not honoured"
  fi
fi

if [ "$(id -u)" != 0 ]; then
  echo "== Not root: installing the package and the checks of the installed tool are skipped"
  exit 0
fi

echo "== Installing the package"
status=$(dpkg-query -W -f='${db:Status-Status}' varnel 2>/dev/null || true)
[ "$status" != installed ] || fail "a varnel package is installed already; remove it first (dpkg -r varnel)"
for path in /usr/bin/varnel /usr/share/man/man1/varnel.1.gz \
  /usr/share/bash-completion/completions/varnel; do
  [ ! -e "$path" ] || fail "$path exists outside the package and would be replaced"
done
installed=1
dpkg -i "$deb" >/dev/null
same_text installed "$(dpkg-query -W -f='${db:Status-Status}' varnel)" "package status"
varnel=/usr/bin/varnel
[ -x "$varnel" ] || fail "$varnel is not installed"

echo "== Installed varnel on the bundled example files"
run=$work/run
mkdir -p "$run/tmp" "$run/customer"
cp examples/original.bin "$run/firmware.bin"
cp examples/patched.bin "$run/firmware-fixed.bin"
cp examples/message.txt "$run/message.txt"
cd "$run"
# Messages go to the console without a desktop; PATCH.TXT goes to our TMPDIR.
export TMPDIR=$run/tmp
unset DISPLAY WAYLAND_DISPLAY

# Runs the installed tool; fails unless the exit status, standard output and
# standard error are exactly $1, $2 and $3. The random part of a temporary
# file name is shown as XXXXXX.
check_run() {
  local want_status=$1 want_out=$2 want_err=$3
  shift 3
  local got_status=0
  "$@" >"$work/out" 2>"$work/err" || got_status=$?
  local mask="s#$TMPDIR/varnel-[A-Za-z0-9]\{6\}#$TMPDIR/varnel-XXXXXX#g"
  same_text "$want_status" "$got_status" "exit status of $*"
  same_text "$want_out" "$(sed "$mask" "$work/out")" "standard output of $*"
  same_text "$want_err" "$(sed "$mask" "$work/err")" "standard error of $*"
}

message=$(cat message.txt)
blocks='@ 00000014 : 2 bytes
@ 00000200 : 9 bytes
@ 00000800 : 4 bytes
@ 00000FFF : 1 bytes'

check_run 0 "Original file: firmware.bin
Patched file: firmware-fixed.bin
Comparing files... DONE
Found 16 bytes in 4 blocks.
Writing patch file: fix.pat
Completed!" "" \
  "$varnel" --original firmware.bin --patched firmware-fixed.bin --patch fix.pat --message message.txt
cp "$root/examples/original.bin" firmware.bin

check_run 0 "Reading patch file: fix.pat
$message

Patch for file firmware.bin (4096 bytes)
Applying patch:
$blocks" "" "$varnel" --patch fix.pat
same_file firmware.bin firmware-fixed.bin "applied patch"
same_file message.txt tmp/PATCH.TXT "message file"

check_run 9 "Reading patch file: fix.pat
$message

Patch for file firmware.bin (4096 bytes)" \
  'Error: File is already patched, specify "--reverse" to undo' "$varnel" --patch fix.pat
same_file firmware.bin firmware-fixed.bin "target after a refused apply"

check_run 0 "Reading patch file: fix.pat
$message

Reversing patch data... DONE
Patch for file firmware.bin (4096 bytes)
Applying patch:
$blocks" "" "$varnel" --patch fix.pat --reverse
same_file firmware.bin "$root/examples/original.bin" "reversed patch"

echo "== Installed varnel, self-applying executable"
check_run 0 "Original file: firmware.bin
Patched file: firmware-fixed.bin
Comparing files... DONE
Found 16 bytes in 4 blocks.
Writing patch file: fix-firmware
Completed!" "" \
  "$varnel" --original firmware.bin --patched firmware-fixed.bin --patch fix-firmware --executable
[ -x fix-firmware ] || fail "the self-applying executable is not executable"
cmp -s -n "$(stat -c %s "$varnel")" "$varnel" fix-firmware ||
  fail "the self-applying executable does not begin with the installed binary"
no_temporary_files() {
  local file
  for file in "$TMPDIR"/*; do
    [ "$file" = "$TMPDIR/PATCH.TXT" ] || [ ! -e "$file" ] || fail "temporary file left: $file"
  done
}
no_temporary_files
cp fix-firmware customer/
cp "$root/examples/original.bin" customer/firmware.bin
cd customer
# A copy asked for help says what it patches and writes nothing.
./fix-firmware --help >"$work/out" 2>"$work/err" || fail "./fix-firmware --help: exit status $?"
grep -q 'patches the file firmware.bin (4096 bytes)' "$work/out" ||
  fail "./fix-firmware --help: no word of what it patches: $(head -c 300 "$work/out")"
[ ! -s "$work/err" ] || fail "./fix-firmware --help: standard error: $(cat "$work/err")"
same_file firmware.bin "$root/examples/original.bin" "target after a copy's help"
# The copy reads its patch where it lies, in its own file, and names it.
check_run 0 "Reading patch file: $PWD/fix-firmware
Patch for file firmware.bin (4096 bytes)
Applying patch:
$blocks" "" ./fix-firmware
same_file firmware.bin ../firmware-fixed.bin "self-applied patch"
check_run 0 "Reading patch file: $PWD/fix-firmware
Reversing patch data... DONE
Patch for file firmware.bin (4096 bytes)
Applying patch:
$blocks" "" ./fix-firmware --reverse
same_file firmware.bin "$root/examples/original.bin" "self-reversed patch"
no_temporary_files
cd "$root"

echo "== Installed manual page"
page=/usr/share/man/man1/varnel.1.gz
same_text "$page" "$(man -w varnel)" "page that man finds for varnel"
MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$work/man.out" 2>"$work/man.err" ||
  fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings varnel >"$work/man-by-name.out" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || fail "man varnel warns: $(cat "$work/man.err")"
grep -q '^ *varnel - create and apply byte-for-byte patches' "$work/man-by-name.out" ||
  fail "man varnel does not show the page"
for section in SYNOPSIS OPTIONS 'EXIT STATUS' FILES SAFETY; do
  grep -qx "$section" "$work/man.out" || fail "the rendered page lacks $section"
done

echo "== Installed bash completion"
completion=/usr/share/bash-completion/completions/varnel
mkdir -p "$work/names/sub"
touch "$work/names/fix.pat" "$work/names/firmware.bin" "$work/names/notes.txt"

# Completes the words given (the last one is the word being completed) in a
# non-interactive bash that sourced the installed file, with the function
# that the file registers for varnel; prints the candidates one per line,
# sorted.
complete_words() {
  (cd "$work/names" && bash --norc --noprofile -c '
    source "$0" || exit 1
    registration=$(complete -p varnel) || exit 1
    function=${registration#*-F }
    function=${function%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" varnel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' "$completion" "$@")
}

all_options='--check
--executable
--folder-version
--help
--message
--no-whole-file-check
--original
--patch
--patched
--quiet
--reverse'
same_text "$all_options" "$(complete_words varnel '')" "completion of an empty word"
same_text "--patch
--patched" "$(complete_words varnel --pa)" "completion of --pa"
same_text "--reverse" "$(complete_words varnel --patch fix.pat --re)" "completion of --re"
same_text "--check
--executable
--folder-version
--help
--message
--no-whole-file-check
--original
--quiet
--reverse" "$(complete_words varnel --original a --patched b --patch c '')" \
  "completion leaves out the options already given, except --original"
same_text "firmware.bin
fix.pat
notes.txt
sub" "$(complete_words varnel --patch '')" "file names after --patch"
same_text "firmware.bin
fix.pat" "$(complete_words varnel --original f)" "file names after --original"
same_text "notes.txt" "$(complete_words varnel --message n)" "file names after --message"

# bash-completion loads the file by the command's name on first use.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
  registration=$(bash --norc --noprofile -c 'source "$0" && __load_completion varnel && complete -p varnel' \
    "$loader" 2>&1) || fail "bash-completion does not find the completion: $registration"
  [[ $registration == *" -F "*" varnel" ]] || fail "unexpected completion for varnel: $registration"
else
  echo "bash-completion is not installed: its loading of the file is not checked"
fi

echo "== Removing the package"
dpkg -r varnel >/dev/null
installed=0
status=$(dpkg-query -W -f='${db:Status-Status}' varnel 2>/dev/null || true)
[ "$status" != installed ] || fail "varnel is still installed"
for path in /usr/bin/varnel "$page" "$completion" /usr/share/doc/varnel; do
  [ ! -e "$path" ] || fail "$path is still there after the removal"
done

echo "== Package check passed"
