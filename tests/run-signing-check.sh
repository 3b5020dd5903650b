#!/usr/bin/env bash
# Signs self-applying Windows executables the way a publisher does and runs
# them under Wine, in a private Wine prefix that is removed afterwards:
#
#   - a copy made by varnel.exe, signed with a throw-away certificate,
#     verifies, applies its patch and undoes it;
#   - the same signed copy with one byte of its carried patch changed no
#     longer verifies;
#   - a copy made by a signed varnel.exe carries no signature of its own, can
#     be signed anew, verifies and applies.
#
#   tests/run-signing-check.sh
#
# Needs the MinGW cross compiler, wine, osslsigncode and openssl (.ci/run
# installs them), no standard input and no display. Exits non-zero at the
# first check that fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/tests/wine-prefix.sh"

wine_build_exe

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-signing-XXXXXX")
mkdir "$work/tmp" "$work/files"
export TMPDIR=$work/tmp
wine_prefix_enter "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Fails unless the text $2 equals the text $1; $3 says what it is.
same_text() {
  [ "$1" = "$2" ] && return 0
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") >&2 || true
  fail "$3 (expected first, got second)"
}

wine_prefix_boot
wine_prefix_serve

echo "== A throw-away certificate"
openssl req -x509 -newkey rsa:2048 -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
  -nodes -subj /CN=varnel-test >/dev/null 2>&1 || fail "openssl could not make a certificate"

sign() {
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$1" -out "$2" \
    >/dev/null || fail "osslsigncode could not sign $1"
}
verifies() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1
}

cd "$work/files"
# 3000 bytes of original file; the patched one differs in two places.
head -c 3000 /dev/zero | tr '\0' 'o' >orig.bin
cp orig.bin new.bin
printf 'A' | dd of=new.bin bs=1 seek=7 conv=notrunc status=none
printf 'BCD' | dd of=new.bin bs=1 seek=1500 conv=notrunc status=none
cp orig.bin unpatched.bin

# Runs the program $1 under Wine in $work/files with the arguments after it;
# sets out, err and status, with the name of the copy the patch is read
# from (its full Windows name) as $COPY.
run() {
  local program=$1
  shift
  status=0
  wine "$program" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  out=$(sed -E 's/^(Reading patch file: ).*$/\1$COPY/' "$work/out")
  err=$(cat "$work/err")
}

apply_lines='Reading patch file: $COPY
Patch for file orig.bin (3000 bytes)
Applying patch:
@ 00000007 : 1 bytes
@ 000005DC : 3 bytes'
reverse_lines='Reading patch file: $COPY
Reversing patch data... DONE
Patch for file orig.bin (3000 bytes)
Applying patch:
@ 00000007 : 1 bytes
@ 000005DC : 3 bytes'

# Runs the copy $1 both ways and checks every line and the file.
check_copy_runs() {
  run "$1"
  same_text "$apply_lines" "$out" "output of $1"
  same_text "" "$err" "errors of $1"
  [ "$status" = 0 ] || fail "$1 ended with status $status"
  cmp -s orig.bin new.bin || fail "$1 did not patch orig.bin"
  run "$1" --reverse
  same_text "$reverse_lines" "$out" "output of $1 --reverse"
  same_text "" "$err" "errors of $1 --reverse"
  [ "$status" = 0 ] || fail "$1 --reverse ended with status $status"
  cmp -s orig.bin unpatched.bin || fail "$1 --reverse did not restore orig.bin"
}

# Signs the copy $1, checks that it verifies, then runs it both ways.
check_signed_copy() {
  sign "$1" "signed-$1"
  verifies "signed-$1" || { cat "$work/verify.log" >&2; fail "signed-$1 does not verify"; }
  check_copy_runs "signed-$1"
}

echo "== A copy made by varnel.exe, signed, applied and undone"
run "$exe" --original orig.bin --patched new.bin --patch fix.exe --executable
[ "$status" = 0 ] || fail "packaging ended with status $status: $err"
check_signed_copy fix.exe

echo "== A copy whose signature was removed again still applies"
# The removal leaves the zeros that aligned the table after the trailer.
osslsigncode remove-signature -in signed-fix.exe -out unsigned-fix.exe >/dev/null ||
  fail "osslsigncode could not remove the signature"
[ "$(stat -c %s unsigned-fix.exe)" -ge "$(stat -c %s fix.exe)" ] ||
  fail "unsigned-fix.exe is shorter than fix.exe"
check_copy_runs unsigned-fix.exe

echo "== A changed byte of the carried patch breaks the signature"
# The carried patch begins right after the image; its name field is a byte
# that no loader looks at.
image_size=$(stat -c %s "$exe")
cp signed-fix.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=$((image_size + 12)) conv=notrunc status=none
cmp -s signed-fix.exe tampered.exe && fail "the byte was not changed"
if verifies tampered.exe; then fail "a copy with a changed patch byte still verifies"; fi

echo "== A copy made by a signed varnel.exe can be signed anew"
sign "$exe" signed-varnel.exe
verifies signed-varnel.exe || fail "signed-varnel.exe does not verify"
run signed-varnel.exe --original orig.bin --patched new.bin --patch fix2.exe --executable
[ "$status" = 0 ] || fail "packaging with signed-varnel.exe ended with status $status: $err"
if verifies fix2.exe; then fail "fix2.exe carries the signature of the tool it was made by"; fi
# No certificate table inside: the copy is the signed tool without its table,
# then the patch and the trailer.
table_size=$(( $(stat -c %s signed-varnel.exe) - $(stat -c %s "$exe") ))
[ "$(stat -c %s fix2.exe)" -lt "$(( $(stat -c %s fix.exe) + 8 ))" ] ||
  fail "fix2.exe is larger than fix.exe by more than alignment ($table_size bytes of signature)"
check_signed_copy fix2.exe

echo "== Signing checks passed"
