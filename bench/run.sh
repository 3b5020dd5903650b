#!/usr/bin/env bash
# Benchmarks Varnel against the tools users would otherwise pick.
#
#   bash bench/run.sh [SIZE_MIB...]        (default: 64 1024)
#   bash bench/run.sh --quick              every row at 64 MiB, a few minutes
#
# Installs its peers when missing, builds the release binary, generates
# seeded inputs in a scratch directory, times Varnel and its peers with
# hyperfine in alternating rounds, measures peak memory with GNU time,
# measures how long an apply keeps its target in a mixed state (strace,
# untimed) and prints a Markdown table of medians, ratios, peak memory, the
# write window and the targets.
#
# Environment (all optional):
#   VARNEL=path       use this binary instead of building build/release/varnel
#   WORK=dir          scratch directory (default bench/work, git-ignored)
#   ROUNDS=n          alternating rounds (default 3)
#   RUNS=n            runs of every command in each round (default 2)
#   DENSE_MAX_MIB=n   size cap of the dense and alternating inputs (default 256)
#   SCATTERED_MAX_MIB=n  size cap of the scattered input (default 256)
#   FULL=1            also run the slow peers on dense, alternating and
#                     scattered inputs: bsdiff/bspatch at 64 MiB, and cmp -l,
#                     xdelta3 -e and the xdelta3 -d that needs its output
#                     above 64 MiB
#   SEED=n            seed of the generated inputs (default 7)
#   WINDOW=0          skip the write window (strace costs about 0.13 ms per
#                     write to the target, so it takes minutes where an apply
#                     makes millions of writes)
#   FOLDERS=0         skip the folder rows (bench/folders.sh)
#   QUICK=1           the same as --quick: 64 MiB only, 5 rounds of 1 run, no
#                     write window, and none of the peers that need seconds
#                     (cmp -l and xdelta3 -e on dense, alternating and
#                     scattered inputs, bsdiff anywhere), no folder rows
set -euo pipefail
export LC_ALL=C DEBIAN_FRONTEND=noninteractive

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
WORK=${WORK:-$here/work}
DENSE_MAX_MIB=${DENSE_MAX_MIB:-256}
SCATTERED_MAX_MIB=${SCATTERED_MAX_MIB:-256}
FULL=${FULL:-0}
SEED=${SEED:-7}
QUICK=${QUICK:-0}
sizes=()
for arg in "$@"; do
  if [ "$arg" = --quick ]; then QUICK=1; else sizes+=("$arg"); fi
done
if [ "$QUICK" = 1 ]; then
  [ ${#sizes[@]} -gt 0 ] || sizes=(64)
  ROUNDS=${ROUNDS:-5}
  RUNS=${RUNS:-1}
  WINDOW=${WINDOW:-0}
  FOLDERS=${FOLDERS:-0}
fi
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-2}
WINDOW=${WINDOW:-1}
[ ${#sizes[@]} -gt 0 ] || sizes=(64 1024)
for s in "${sizes[@]}"; do
  [[ $s =~ ^[1-9][0-9]*$ ]] && [ "$s" -lt 4096 ] || { echo "size must be 1..4095 MiB: $s" >&2; exit 2; }
done

say() { printf '%s\n' "$*" >&2; }

# --- peers and build tools ------------------------------------------------
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have hyperfine || need+=(hyperfine)
have xdelta3 || need+=(xdelta3)
{ have bsdiff && have bspatch; } || need+=(bsdiff)
[ -x /usr/bin/time ] || need+=(time)
have cmp || need+=(diffutils)
have python3 || need+=(python3)
have cc || need+=(gcc)
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have strace || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then
  say "installing: ${need[*]}"
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

mkdir -p "$WORK"
stamp=$(date +%Y%m%d-%H%M%S)
results=$WORK/results/$stamp
mkdir -p "$results"
ln -sfn "$stamp" "$WORK/results/latest"
log=$results/log.txt
: >"$log"

# --- the binary -------------------------------------------------------------
if [ -n "${VARNEL:-}" ]; then
  varnel=$(readlink -f "$VARNEL")
else
  say "building the release binary (log: $log)"
  if ! (cd "$root" && cmake --preset release && cmake --build --preset release) >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "build failed"
    exit 1
  fi
  varnel=$root/build/release/varnel
fi
[ -x "$varnel" ] || { say "no binary at $varnel"; exit 1; }
# A private copy, so that a rebuild during the run cannot change what is timed.
mkdir -p "$WORK/bin"
cp "$varnel" "$WORK/bin/varnel"
varnel=$WORK/bin/varnel

# --- disk space -------------------------------------------------------------
# The inputs stay (original and patched file of every case); one case at a
# time adds its apply target and the peers' outputs, and where every byte
# (or one in ten) differs two patches as large as both inputs (as one
# input), the self-applying executable holding one of them, the durable
# write floor's copy and the in-place floor's target.
declare -A sizeOf=()
cases=()
for s in "${sizes[@]}"; do
  for kind in sparse clustered dense alternating scattered; do
    eff=$s
    if [ "$kind" = dense ] || [ "$kind" = alternating ]; then
      [ "$eff" -le "$DENSE_MAX_MIB" ] || eff=$DENSE_MAX_MIB
    fi
    if [ "$kind" = scattered ]; then
      [ "$eff" -le "$SCATTERED_MAX_MIB" ] || eff=$SCATTERED_MAX_MIB
    fi
    key=$kind-$eff
    [ -n "${sizeOf[$key]:-}" ] && continue
    sizeOf[$key]=$eff
    cases+=("$key")
  done
done
needMib=1024 largest=0
for key in "${cases[@]}"; do
  eff=${sizeOf[$key]}
  needMib=$((needMib + 2 * eff))
  case $key in
    dense-* | alternating-* | scattered-*) extra=$((11 * eff)) ;;
    *) extra=$((4 * eff)) ;;
  esac
  [ "$extra" -le "$largest" ] || largest=$extra
done
# The folder rows run after the cases, beside the inputs: three copies of
# a 2,560 MiB folder at their largest.
if [ "${FOLDERS:-1}" != 0 ] && [ "$largest" -lt 7800 ]; then largest=7800; fi
needMib=$((needMib + largest))
haveMib=$(df -Pm "$WORK" | awk 'NR == 2 { print $4 }')
for key in "${cases[@]}"; do
  # Inputs already generated need no new room.
  if [ -f "$WORK/inputs/$key/stamp" ]; then haveMib=$((haveMib + 2 * sizeOf[$key])); fi
done
if [ "$haveMib" -lt "$needMib" ]; then
  say "need about $needMib MiB free in $WORK, have $haveMib MiB"
  exit 1
fi

# --- inputs -----------------------------------------------------------------
gen=$WORK/bin/gen
poke=$WORK/bin/poke
inplace=$WORK/bin/inplace
durable=$WORK/bin/durable
for tool in gen poke inplace durable; do
  if [ ! -x "$WORK/bin/$tool" ] || [ "$here/$tool.c" -nt "$WORK/bin/$tool" ]; then
    cc -O2 -std=c11 -Wall -Wextra -o "$WORK/bin/$tool" "$here/$tool.c"
  fi
done
genSum=$(cksum <"$here/gen.c")
for key in "${cases[@]}"; do
  dir=$WORK/inputs/$key
  mkdir -p "$dir"
  want="$genSum ${key%-*} ${sizeOf[$key]} $SEED"
  if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$want" ]; then
    say "generating $key MiB"
    rm -f "$dir/stamp"
    "$gen" "${key%-*}" $((sizeOf[$key] * 1048576)) "$SEED" "$dir/orig.bin" "$dir/new.bin" >>"$log"
    printf '%s\n' "$want" >"$dir/stamp"
  fi
done

# --- what the figures were measured on -------------------------------------
{
  printf 'machine\t%s, %s cores, %s GiB memory, Linux %s\n' \
    "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)" "$(nproc)" \
    "$(awk '/MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)" "$(uname -r)"
  printf 'scratch\t%s on %s\n' "$(df -PT "$WORK" | awk 'NR == 2 { print $2 }')" \
    "$(df -P "$WORK" | awk 'NR == 2 { print $1 }')"
  printf 'varnel\t%s\n' "$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
  printf 'peers\t%s; %s; %s; %s\n' "$(hyperfine --version)" "$(xdelta3 -V 2>&1 | head -n 1 | cut -d, -f1)" \
    "$(cmp --version | head -n 1)" "$(strace -V | head -n 1)"
  printf 'runs\t%s rounds of %s runs each (slow peers: 1 run); seed %s%s\n' "$ROUNDS" "$RUNS" "$SEED" \
    "$([ "$QUICK" = 1 ] && echo '; quick mode: no slow peers, no write window')"
  printf 'load\t%s (load average over 1, 5, 15 minutes at the start)\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$results/machine.tsv"

# --- benchmark machinery ----------------------------------------------------
q() { printf '%q' "$1"; }
V=$(q "$varnel")
P=$(q "$poke")
I=$(q "$inplace")
D=$(q "$durable")
meta=$results/meta.tsv
printf 'case\tkind\tmib\tphase\tname\tslow\tcommand\n' >"$meta"

names=() cmds=() preps=() slows=()
add() { names+=("$1"); slows+=("$2"); preps+=("$3"); cmds+=("$4"); }
clear_cmds() { names=() cmds=() preps=() slows=(); }

# Runs the commands in `names`/`cmds` in $ROUNDS alternating hyperfine
# rounds inside the current directory. Slow commands run once, in the first
# round, wrapped in GNU time; the others get a separate untimed memory run.
bench_phase() {
  local key=$1 phase=$2 kind=${1%-*} mib=${sizeOf[$1]}
  local i r
  for i in "${!names[@]}"; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$kind" "$mib" "$phase" "${names[$i]}" \
      "${slows[$i]}" "${cmds[$i]}" >>"$meta"
  done
  # hyperfine's run count is per invocation, so the slow commands get their
  # one run in an invocation of their own.
  local fast=() slow=()
  for i in "${!names[@]}"; do
    if [ "${slows[$i]}" = 1 ]; then
      slow+=(-n "${names[$i]}" -p "${preps[$i]}"
        "/usr/bin/time -f %M -o $(q "$results/mem-$key-$phase-${names[$i]}.txt") sh -c $(q "${cmds[$i]}")")
    else
      fast+=(-n "${names[$i]}" -p "${preps[$i]}" "${cmds[$i]}")
    fi
  done
  for ((r = 1; r <= ROUNDS; r++)); do
    say "  $key $phase: round $r/$ROUNDS"
    if [ ${#fast[@]} -gt 0 ]; then
      hyperfine --runs "$RUNS" --export-json "$results/$key-$phase-r$r.json" "${fast[@]}" >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; exit 1; }
    fi
    if [ "$r" = 1 ] && [ ${#slow[@]} -gt 0 ]; then
      hyperfine --runs 1 --export-json "$results/$key-$phase-slow.json" "${slow[@]}" >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; exit 1; }
    fi
  done
  for i in "${!names[@]}"; do
    [ "${slows[$i]}" = 1 ] && continue
    sh -c "${preps[$i]}" >/dev/null 2>&1
    /usr/bin/time -f %M -o "$results/mem-$key-$phase-${names[$i]}.txt" sh -c "${cmds[$i]}" >/dev/null 2>&1 ||
      { say "memory run failed: ${cmds[$i]}"; exit 1; }
  done
}

check_same() {
  cmp -s "$1" "$2" || { say "$3: $1 differs from $2"; exit 1; }
}

# The write window: how long one Varnel run keeps the target in a mixed
# state, from the start of its first write to the target to the end of its
# last sync of it. strace stops the program at every traced call, so the
# figure is an upper bound. Only the calls on the target are traced (-P);
# the raw trace is kept only as its first and last lines.
#   window KEY LABEL VARNEL_ARGS...
window() {
  local key=$1 label=$2 target trace
  shift 2
  target=$(readlink -f tgt.bin)
  trace=$results/strace-$key-$label.txt
  sync
  strace -f -ttt -T -y -s 0 --seccomp-bpf -P "$target" -o "$trace" \
    -e trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,sync_file_range \
    "$varnel" "$@" >/dev/null 2>&1 || { say "varnel $* failed under strace on $key"; exit 1; }
  awk -v target="$target" -v key="$key" -v label="$label" '
    # pid, time, call(fd</path>, ...) = result <duration>
    index($0, "<" target ">") || /resumed>/ {
      t = $2 + 0
      call = ($3 == "<...") ? $4 : $3
      sub(/\(.*/, "", call)
      dur = 0
      if (match($0, /<[0-9.]+>$/)) dur = substr($0, RSTART + 1, RLENGTH - 2) + 0
      # A resumed line is printed when the call returns: its time is the end.
      end = (/resumed>/) ? t : t + dur
      if (call ~ /^(p?writev?2?|pwrite64)$/) {
        if (!/resumed>/) { if (first == "") first = t; writes++ }
      } else if (call ~ /^(fsync|fdatasync|sync_file_range)$/) {
        last = end
        if (!/resumed>/) syncs++
      }
    }
    END {
      if (first == "" || last == "" || last < first) ms = "n/a"
      else ms = sprintf("%.1f", (last - first) * 1000)
      printf "%s\t%s\t%s\t%d\t%d\n", key, label, ms, writes, syncs
    }' "$trace" >>"$results/window.tsv"
  if [ "$(wc -l <"$trace")" -gt 40 ]; then
    { head -n 20 "$trace"; echo '...'; tail -n 20 "$trace"; } >"$trace.tmp"
    mv "$trace.tmp" "$trace"
  fi
}
printf 'case\tdirection\twindow_ms\twrites\tsyncs\n' >"$results/window.tsv"

# --- the cases --------------------------------------------------------------
for key in "${cases[@]}"; do
  kind=${key%-*}
  mib=${sizeOf[$key]}
  dir=$WORK/inputs/$key
  cd "$dir"
  rm -f tgt.bin out.vpatch out.exe tgt.vpatch x.xd x.out p.bsdiff b.out cat.out poke.bin floor.bin
  cp orig.bin tgt.bin
  cp orig.bin floor.bin
  if [ "$kind" = sparse ]; then cp orig.bin poke.bin; fi
  sync
  # cmp -l and xdelta3 -e take minutes on every-byte changes and many
  # seconds on one in ten: they run once there, and above 64 MiB only with
  # FULL=1. bsdiff runs at 64 MiB at most, and on those inputs (where it
  # needs minutes) only with FULL=1.
  slowPeer=0 skipSlow=0 bsd=0
  if [ "$mib" -le 64 ]; then bsd=1; fi
  if [ "$kind" = dense ] || [ "$kind" = alternating ] || [ "$kind" = scattered ]; then
    slowPeer=1
    if [ "$mib" -gt 64 ] && [ "$FULL" != 1 ]; then skipSlow=1; fi
    if [ "$FULL" != 1 ]; then bsd=0; fi
  fi
  if [ "$QUICK" = 1 ]; then
    bsd=0
    if [ "$slowPeer" = 1 ]; then skipSlow=1; fi
  fi

  # Sanity: the patch applies, reverses and matches the inputs.
  "$varnel" --original tgt.bin --patched new.bin --patch tgt.vpatch >"$results/create-$key.txt" ||
    { say "varnel create failed on $key"; exit 1; }
  "$varnel" --patch tgt.vpatch >/dev/null || { say "varnel apply failed on $key"; exit 1; }
  check_same tgt.bin new.bin "apply"
  "$varnel" --patch tgt.vpatch --reverse >/dev/null || { say "varnel reverse failed on $key"; exit 1; }
  check_same tgt.bin orig.bin "reverse"
  patchBytes=$(stat -c %s tgt.vpatch)
  printf '%s\n' "$patchBytes" >"$results/patchsize-$key.txt"

  cat orig.bin new.bin tgt.bin floor.bin >/dev/null # warm the page cache

  # Every writer starts from no output file: rewriting one that exists makes
  # ext4 start its writeback on close, a cost of the file system's, not the
  # tool's. The dirty pages of the run before are flushed untimed.
  say "$key MiB: create"
  clear_cmds
  add floor 0 sync 'cat orig.bin new.bin > /dev/null'
  if [ "$slowPeer" = 1 ]; then
    # Here the patch is as large as both inputs (one input, when one byte in
    # ten changes): the floor of reading both and writing the patch's own
    # byte count durably, as Varnel must before the patch takes its name.
    add floor-durable 0 'rm -f cat.out; sync' "$D orig.bin new.bin $patchBytes cat.out"
  fi
  add varnel 0 'rm -f out.vpatch; sync' "$V --original orig.bin --patched new.bin --patch out.vpatch"
  # The same patch packaged into a self-applying executable: the image, then
  # the patch written behind it as it is made, in one pass.
  add varnel-package 0 'rm -f out.exe; sync' \
    "$V --original orig.bin --patched new.bin --patch out.exe --executable"
  if [ "$skipSlow" = 0 ]; then
    add cmp "$slowPeer" sync 'cmp -l orig.bin new.bin | wc -l'
    add xdelta3 "$slowPeer" 'rm -f x.xd; sync' 'xdelta3 -e -s orig.bin new.bin x.xd'
  fi
  if [ "$bsd" = 1 ]; then add bsdiff 1 'rm -f p.bsdiff; sync' 'bsdiff orig.bin new.bin p.bsdiff'; fi
  bench_phase "$key" create
  rm -f cat.out

  say "$key MiB: apply"
  cat orig.bin new.bin tgt.bin floor.bin tgt.vpatch >/dev/null
  clear_cmds
  # The verified in-place floor: the patch read once, every block checked
  # in the target and its other side written in place, then fdatasync. Each
  # run turns a copy of the original the other way, as the two Varnel
  # commands do.
  add floor-in-place 0 true "$I tgt.vpatch floor.bin"
  if [ "$kind" = sparse ]; then
    cat poke.bin >/dev/null
    # One byte read and rewritten in every 64 KiB, then fsync: the least
    # any durable in-place change of this input can cost, patch unread.
    add floor-poke 0 true "$P poke.bin 65536"
  fi
  # Each run's prepare turns the target the other way, so that every run
  # finds the side it changes. Without --quiet the block lines go to
  # /dev/null (hyperfine's output), one per block.
  add varnel 0 "$V --patch tgt.vpatch --reverse --quiet || true" "$V --patch tgt.vpatch --quiet"
  add varnel-reverse 0 "$V --patch tgt.vpatch --quiet || true" "$V --patch tgt.vpatch --reverse --quiet"
  add varnel-lines 0 "$V --patch tgt.vpatch --reverse --quiet || true" "$V --patch tgt.vpatch"
  add varnel-reverse-lines 0 "$V --patch tgt.vpatch --quiet || true" "$V --patch tgt.vpatch --reverse"
  if [ "$skipSlow" = 0 ]; then
    add xdelta3+sync 0 'rm -f x.out; sync' 'xdelta3 -d -f -s orig.bin x.xd x.out && sync x.out'
  fi
  if [ "$bsd" = 1 ]; then
    add bspatch+sync 0 'rm -f b.out; sync' 'bspatch orig.bin b.out p.bsdiff && sync b.out'
  fi
  bench_phase "$key" apply

  # The peers' outputs must be right too, or their times mean nothing.
  if [ -f x.out ]; then check_same x.out new.bin "xdelta3 -d"; fi
  if [ -f b.out ]; then check_same b.out new.bin "bspatch"; fi
  for f in out.vpatch out.exe x.xd p.bsdiff; do
    if [ -f "$f" ]; then printf '%s\t%s\n' "$f" "$(stat -c %s "$f")" >>"$results/outsizes-$key.txt"; fi
  done
  "$varnel" --patch tgt.vpatch --reverse >/dev/null 2>&1 || true
  check_same tgt.bin orig.bin "final reverse"

  # Untimed: the write window of an apply and of its reverse.
  if [ "$WINDOW" != 0 ]; then
    say "$key MiB: write window"
    cat orig.bin new.bin tgt.bin tgt.vpatch >/dev/null
    window "$key" apply --patch tgt.vpatch
    check_same tgt.bin new.bin "apply under strace"
    window "$key" reverse --patch tgt.vpatch --reverse
    check_same tgt.bin orig.bin "reverse under strace"
  fi
  rm -f tgt.bin tgt.vpatch x.xd x.out p.bsdiff b.out out.vpatch out.exe poke.bin floor.bin
  sync
done

cd "$root"
python3 "$here/report.py" "$results" "${sizes[@]}" | tee "$results/table.md"

# The 8 GiB row (wide patch layout), a table of its own; LARGE=0 skips it.
if [ "${LARGE:-1}" != 0 ]; then
  source "$here/large.sh"
  large_sparse_row "$varnel" "$WORK" | tee "$results/large.md"
fi
# The folder rows (patch sets against single-file patches), a table of
# their own; FOLDERS=0 skips them.
if [ "${FOLDERS:-1}" != 0 ]; then
  source "$here/folders.sh"
  folder_rows "$varnel" "$WORK" | tee "$results/folders.md"
fi
say "results: $results"
