#!/usr/bin/env bash
# The 32-bit Windows build on files of the whole 32-bit range, under Wine:
# create, apply, --reverse, and a self-applying executable run forwards and
# with --reverse, on two real pairs of files:
#   dense   1.5 GiB, every byte differs (one block of 1.5 GiB, a 3 GiB patch
#           and a 3 GiB self-applying executable);
#   sparse  4 GiB - 1 bytes of zeros, sparse on disk, with a few changed
#           bytes spread out, among them one above 2^31 near the end and
#           the very last byte.
# Every result is compared byte for byte with cmp, every exit status and
# every standard output and error stream is checked, and the temporary
# directory the Windows program sees must be empty after each step.
#
#   tests/run-windows-large.sh [SCRATCH_DIR]
#
# SCRATCH_DIR (default: $TMPDIR, else /tmp) gets a private directory with a
# private Wine prefix, removed afterwards (KEEP=1 keeps it). It needs about
# 12 GiB free (the dense pair: both inputs, a copy of the original, the
# patch and the executable); the sparse
# files take almost no disk. VARNEL_EXE=path tests that executable and skips
# the build (by default the preset windows is built).
#
# For every step it prints the wall time and the peak resident memory of the
# Windows process (GNU time's %M: the largest resident set of the process
# tree that `wine` starts; Wine runs the program in the process it starts,
# and the Wine server, started beforehand, is no part of that tree), and
# that peak minus the peak of a run that opens nothing ("the runtime": Wine's
# own DLLs and heaps, about 14 MiB). Exits non-zero when a check fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/wine-prefix.sh"
scratch=${1:-${TMPDIR:-/tmp}}
needed_gib=15

if [[ -n ${VARNEL_EXE:-} ]]; then
  exe=$(realpath "$VARNEL_EXE")
else
  wine_build_exe
fi
[[ -f $exe ]] || { echo "missing: $exe" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

mkdir -p "$scratch"
free_kib=$(df -Pk "$scratch" | awk 'NR == 2 {print $4}')
if ((free_kib < needed_gib * 1024 * 1024)); then
  echo "$scratch has $((free_kib / 1024 / 1024)) GiB free; this run needs about $needed_gib GiB" >&2
  exit 1
fi

work=$(mktemp -d "$scratch/varnel-large-XXXXXX")
wine_keep_work=${KEEP:-}
wine_prefix_enter "$work"

echo "== Scratch directory $work ($((free_kib / 1024 / 1024)) GiB free)"
wine_prefix_boot
# The Windows temporary directory lies in the scratch directory, where it
# can be checked for leftovers: no step may leave anything there.
mkdir "$work/temp"
wintemp="Z:${work//\//\\}\\temp"
wine_prefix_temp REG_SZ "$wintemp"
wine_prefix_serve

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

results=$work/results.tsv
: >"$results"

# run LABEL EXPECTED_STATUS PROGRAM ARGUMENTS...: runs a Windows program in
# the current directory under Wine and GNU time; checks the status and that
# nothing went to standard error; keeps standard output in $work/LABEL.out.
run() {
  local label=$1 expected=$2
  shift 2
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/$label.time" \
    wine "$@" </dev/null >"$work/$label.out" 2>"$work/$label.err" || status=$?
  read -r seconds kib < <(tail -n 1 "$work/$label.time")
  printf '%s\t%s\t%s\t%s\n' "$label" "$seconds" "$kib" "$status" >>"$results"
  printf '   %-26s %8s s %8s KiB  status %s\n' "$label" "$seconds" "$kib" "$status"
  if [[ -n ${runtime_kib:-} ]] && ((kib > runtime_kib + bound_mib * 1024)); then
    fail "$label: peak memory $kib KiB, more than $bound_mib MiB above the runtime's $runtime_kib KiB"
  fi
  ((status == expected)) || fail "$label: status $status, expected $expected"
  if ((expected == 0)) && [[ -s $work/$label.err ]]; then
    fail "$label: standard error: $(head -c 300 "$work/$label.err")"
  fi
  local left
  left=$(ls -A "$work/temp")
  [[ -z $left ]] || fail "$label: left in the temporary directory: $left"
}

# expect_out LABEL TEXT: standard output of step LABEL is exactly TEXT.
expect_out() {
  local label=$1 want=$2
  if ! cmp -s "$work/$label.out" <(printf '%s' "$want"); then
    fail "$label: standard output differs"
    diff <(printf '%s' "$want") "$work/$label.out" | head -20 >&2 || true
  fi
}

same() {  # same LABEL FILE EXPECTED
  cmp "$2" "$3" >/dev/null || fail "$1: $2 is not byte for byte $3"
}

echo "== The runtime alone (a run that opens nothing)"
(cd "$work" && run runtime 4 "$exe" --patch missing.vpatch)
runtime_kib=$(awk -F'\t' '$1 == "runtime" {print $3}' "$results")
# Bounded memory: no step may need more than this above the runtime's own.
bound_mib=32

# pair NAME: create, apply, reverse, package and the self-applying runs on
# $work/NAME/orig.bin and new.bin, with the block lines BLOCKS and the
# summary line FOUND.
pair() {
  local name=$1 found=$2 blocks=$3
  local dir=$work/$name size
  size=$(stat -c %s "$dir/orig.bin")
  local created="Original file: orig.bin
Patched file: new.bin
Comparing files... DONE
$found
"
  local applied="Patch for file orig.bin ($size bytes)
Applying patch:
$blocks"
  cd "$dir"
  run "$name create" 0 "$exe" --original orig.bin --patched new.bin --patch p.vpatch
  expect_out "$name create" "${created}Writing patch file: p.vpatch
Completed!
"
  mkdir target
  cp --sparse=auto orig.bin target/orig.bin
  cd target
  run "$name apply" 0 "$exe" --patch ../p.vpatch
  expect_out "$name apply" "Reading patch file: ../p.vpatch
$applied"
  same "$name apply" orig.bin ../new.bin
  run "$name reverse" 0 "$exe" --patch ../p.vpatch --reverse
  expect_out "$name reverse" "Reading patch file: ../p.vpatch
Reversing patch data... DONE
$applied"
  same "$name reverse" orig.bin ../orig.bin
  cd "$dir"
  run "$name package" 0 "$exe" --original orig.bin --patched new.bin --patch fix.exe --executable
  expect_out "$name package" "${created}Writing patch file: fix.exe
Completed!
"
  # The executable is the image, the patch and a 4-byte trailer.
  local image patch
  image=$(stat -c %s "$exe")
  patch=$(stat -c %s p.vpatch)
  (($(stat -c %s fix.exe) == image + patch + 4)) || fail "$name package: fix.exe has the wrong size"
  cmp -n "$image" fix.exe "$exe" >/dev/null || fail "$name package: fix.exe does not start with the image"
  cmp -n "$patch" -i "$image:0" fix.exe p.vpatch >/dev/null ||
    fail "$name package: fix.exe does not carry the patch"
  rm p.vpatch
  # A copy reads its patch where it lies and names itself, by the full
  # name Windows gives the running program.
  local copy="Z:${dir//\//\\}\\fix.exe"
  cd target
  run "$name self-apply" 0 ../fix.exe
  expect_out "$name self-apply" "Reading patch file: ${copy}
$applied"
  same "$name self-apply" orig.bin ../new.bin
  run "$name self-apply reverse" 0 ../fix.exe --reverse
  expect_out "$name self-apply reverse" "Reading patch file: ${copy}
Reversing patch data... DONE
$applied"
  same "$name self-apply reverse" orig.bin ../orig.bin
  cd "$work"
  rm -rf "$dir"
}

echo "== Dense pair: 1.5 GiB, every byte differs"
dense=$((3 << 29))
mkdir "$work/dense"
cc -O2 -o "$work/gen" "$root/bench/gen.c"
"$work/gen" dense "$dense" 7 "$work/dense/orig.bin" "$work/dense/new.bin" >/dev/null
pair dense "Found $dense bytes in 1 block." "$(printf '@ 00000000 : %X bytes' "$dense")
"

echo "== Sparse pair: 4 GiB - 1, a few bytes differ"
last=$((0xFFFFFFFE))
mkdir "$work/sparse"
truncate -s $((last + 1)) "$work/sparse/orig.bin"
truncate -s $((last + 1)) "$work/sparse/new.bin"
# offset and length of each changed run, in ascending order: the first byte,
# one in the middle, one just above 2^31, one near the end, the last byte.
changes=(0:1 $((0x40000000 + 12345)):3 $((0x80000000 + 7)):2 $((last - 4096)):5 "$last:1")
blocks=""
for change in "${changes[@]}"; do
  offset=${change%:*}
  length=${change#*:}
  head -c "$length" /dev/zero | tr '\0' 'V' |
    dd of="$work/sparse/new.bin" bs=1 seek="$offset" conv=notrunc status=none
  blocks+=$(printf '@ %08X : %X bytes' "$offset" "$length")$'\n'
done
pair sparse "Found 12 bytes in ${#changes[@]} blocks." "$blocks"

echo "== Figures (wall time; peak resident memory of the Windows process; above the runtime's own)"
printf '| step | wall time | peak memory | above the runtime |\n|---|---:|---:|---:|\n'
awk -F'\t' -v base="$runtime_kib" '$1 != "runtime" {
  printf "| %s | %.2f s | %.1f MiB | %+.1f MiB |\n", $1, $2, $3 / 1024, ($3 - base) / 1024
}' "$results"
printf '| runtime alone (opens nothing) | | %.1f MiB | |\n' "$(awk -v k="$runtime_kib" 'BEGIN {print k / 1024}')"
total=$(awk -F'\t' '{s += $2} END {printf "%.1f", s}' "$results")
echo "Total of the timed steps: $total s"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "== All checks passed"
