#!/usr/bin/env bash
# Packaging against the create alone, in many short interleaved rounds.
#
#   bash bench/package.sh [CASE...]     (default: sparse-64 dense-256 scattered-256)
#
# Each round runs, one after the other and in alternating order, the create
# of a patch (`--patch out.vpatch`) and the packaging of the same patch
# into a self-applying executable (`--patch out.exe --executable`), with
# the output removed and `sync` run, untimed, before each run. A round's
# ratio is packaging's time over the create's; the table gives the median
# of the per-round ratios with the smallest and largest in brackets, and
# each command's median time. The two commands write the same patch (the
# packaging adds the image and the trailer) and each ends with its output
# flushed, so the flush of a few hundred MiB, whose time on a shared disk
# spreads from round to round by more than the image costs, is taken in
# both; many rounds of one run each let the medians settle where run.sh's
# few rounds of hyperfine's means cannot.
#
# Uses the inputs and the binary that bench/run.sh left in its scratch
# directory (run it first, at least with the sizes of the cases asked for).
#
# Environment (all optional):
#   VARNEL=path   the binary to time (default: the scratch directory's copy)
#   WORK=dir      run.sh's scratch directory (default bench/work)
#   ROUNDS=n      rounds per case (default 41)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-$here/work}
ROUNDS=${ROUNDS:-41}
varnel=$(readlink -f "${VARNEL:-$WORK/bin/varnel}")
[ -x "$varnel" ] || { echo "no binary at $varnel: run bench/run.sh first" >&2; exit 1; }
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(sparse-64 dense-256 scattered-256)

# nanoseconds CMD...: runs CMD with its output dropped, prints its wall time.
nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $((end - start))
}

printf '| input | rounds | create alone | packaging | packaging / create |\n'
printf '|---|---:|---:|---:|---:|\n'
for case in "${cases[@]}"; do
  dir=$WORK/inputs/$case
  [ -f "$dir/orig.bin" ] && [ -f "$dir/new.bin" ] || { echo "no inputs in $dir" >&2; exit 1; }
  times=$(mktemp)
  (
    cd "$dir"
    create=(--original orig.bin --patched new.bin --patch out.vpatch)
    package=(--original orig.bin --patched new.bin --patch out.exe --executable)
    for ((round = 1; round <= ROUNDS; round++)); do
      order=(create package)
      ((round % 2)) || order=(package create)
      for which in "${order[@]}"; do
        rm -f out.vpatch out.exe
        sync
        if [ "$which" = create ]; then
          echo "$round create $(nanoseconds "$varnel" "${create[@]}")"
        else
          echo "$round package $(nanoseconds "$varnel" "${package[@]}")"
        fi
      done
    done
    rm -f out.vpatch out.exe
  ) >"$times"
  python3 - "$case" "$times" <<'EOF'
import statistics, sys
case, path = sys.argv[1], sys.argv[2]
rounds = {}
for line in open(path):
    number, which, ns = line.split()
    rounds.setdefault(number, {})[which] = int(ns) / 1e6
ratios = sorted(r['package'] / r['create'] for r in rounds.values())
create = statistics.median(r['create'] for r in rounds.values())
package = statistics.median(r['package'] for r in rounds.values())
print(f"| {case.replace('-', ' ')} MiB | {len(ratios)} | {create:.1f} ms | {package:.1f} ms "
      f"| {statistics.median(ratios):.2f} [{ratios[0]:.2f}–{ratios[-1]:.2f}] |")
EOF
  rm -f "$times"
done
