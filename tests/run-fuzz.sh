#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for a bounded time, on a
# scratch copy of its seed corpus and regression inputs, so that the
# repository is never written. Exits non-zero on any finding: a crash, a
# broken invariant, a leak, undefined behaviour, a slow input, or memory out
# of proportion to the input. The scratch directory with the findings is kept
# and its path printed; a clean run removes it.
#
# Usage: bash tests/run-fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."

# Inputs are at most 16 KiB. The targets themselves abort on any single
# allocation beyond max(2.5 MiB, twice the input); the limits below are the
# fuzzer's backstop: no single allocation over 64 MiB, and no more than
# 1 GiB resident in all, the sanitizers' bookkeeping included (runs of eight
# minutes peak at about 430 MiB).
limits=(-max_len=16384 -malloc_limit_mb=64 -rss_limit_mb=1024 -timeout=10)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnel-fuzz.XXXXXX")
status=0
for target in read_patch apply_patch scan embedded_trailer; do
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/findings"
  cp -R "fuzz/corpus/$target/." "$work/corpus/"
  if [ -d "fuzz/regressions/$target" ]; then cp -R "fuzz/regressions/$target/." "$work/corpus/"; fi
  echo "== fuzz_$target for ${seconds}s"
  if ! build/fuzz/fuzz/fuzz_$target "${limits[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" \
      >"$work/log" 2>&1; then
    status=1
    echo "FINDING in fuzz_$target; the last lines of its log:"
    tail -n 40 "$work/log"
    ls -l "$work/findings"
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
    "$work/log" || true
done

if [ "$status" -eq 0 ]; then
  rm -rf "$scratch"
  echo "== no findings"
else
  echo "== findings kept in $scratch; add each input to fuzz/regressions/<target>/ once fixed"
fi
exit "$status"
