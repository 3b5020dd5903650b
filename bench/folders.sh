# The folder rows: a patch set of a whole folder against the same work done
# by one single-file patch per file, and against the floors. Two folders:
# 1,000 files of 1 MiB and 10 files of 256 MiB, every file made by gen.c's
# sparse kind (one changed byte in every 64 KiB, at a random place in it;
# seeded per file), so both folders change the same share of their bytes:
# 16 bytes in each 1 MiB file, 4,096 in each 256 MiB one. The first folder
# shows the cost per file, the second the cost per byte.
#
# For each folder, in ROUNDS interleaved rounds (default 3), one run each:
#   create   varnel --original orig --patched new --patch set.pat, against a
#            loop of one varnel create per file (run inside orig, so that
#            each patch names its file as the set does), against the read
#            floor: cat of every file of both folders to /dev/null;
#   apply    varnel --patch set.pat --quiet in the target folder, against a
#            loop of varnel --patch F.vpatch --quiet, against the in-place
#            floor: a loop of bench/inplace.c over the single-file patches
#            (read the target whole for its digest, check and write each
#            block in place, fdatasync), summed over the files;
#   reverse  the same with --reverse (inplace alternates by itself).
# Every figure is the median of the rounds; a ratio is the median of the
# per-round ratios. Peak memory is GNU time's maximum resident set size of
# the timed run (for a loop: the largest of its processes). sync runs,
# untimed, before every command, and the outputs of a create are removed
# before it. Sourced by run.sh (FOLDERS=0 skips it); also runs alone:
#   bash bench/folders.sh VARNEL_BINARY [SCRATCH_DIR]
# FOLDER_CASES="COUNT:MIB ..." (default "1000:1 10:256") picks other
# folders. Prints a Markdown table; needs about 7.6 GiB of scratch space at its
# largest (three copies of the 2,560 MiB folder) and removes it afterwards.

# folder_rows VARNEL DIR: the table, with DIR as the scratch directory.
folder_rows() {
  local varnel=$1 dir=$2/folders here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local rounds=${ROUNDS:-3} seed=${SEED:-7}
  rm -rf "$dir" && mkdir -p "$dir/bin"
  local tool
  for tool in gen inplace; do
    cc -O2 -std=c11 -Wall -Wextra -o "$dir/bin/$tool" "$here/$tool.c" || return 1
  done
  printf 'load average at the start: %s (1, 5, 15 minutes)\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf '| folder | step | set | single-file patches | set / singles | floor | set / floor | singles / floor | peak memory: set, largest single |\n'
  printf '|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
  local folderCase
  for folderCase in ${FOLDER_CASES:-1000:1 10:256}; do
    folder_case "$varnel" "$dir" "${folderCase%%:*}" "${folderCase#*:}" "$rounds" "$seed" || { rm -rf "$dir"; return 1; }
  done
  rm -rf "$dir"
}

# folder_case VARNEL DIR COUNT MIB ROUNDS SEED: the three rows of one folder.
folder_case() {
  local varnel=$1 dir=$2 count=$3 mib=$4 rounds=$5 seed=$6
  local cdir=$dir/$count-$mib i name r
  mkdir -p "$cdir/orig" "$cdir/new"
  for ((i = 0; i < count; i++)); do
    name=$(printf 'f%04d.bin' "$i")
    "$dir/bin/gen" sparse $((mib << 20)) $((seed * 10000 + i)) "$cdir/orig/$name" "$cdir/new/$name" \
      >/dev/null || return 1
  done
  cp -r "$cdir/orig" "$cdir/tgt"
  (
    cd "$cdir" || exit 1
    ls orig >names.txt
    : >times.tsv
    # timed STEP WHO COMMAND: one run of COMMAND (in sh) after a sync, its
    # seconds and peak KiB appended to times.tsv.
    timed() {
      local step=$1 who=$2 start end
      sync
      start=$(date +%s%N)
      /usr/bin/time -f %M -o mem.txt sh -c "$3" >/dev/null 2>err.txt ||
        { echo "$step $who failed: $(tail -n 3 err.txt)" >&2; exit 1; }
      end=$(date +%s%N)
      printf '%s\t%s\t%s\t%s\t%s\n' "$r" "$step" "$who" "$(((end - start) / 1000))" "$(tail -n 1 mem.txt)" >>times.tsv
    }
    local V
    V=$(printf '%q' "$varnel")
    for ((r = 1; r <= rounds; r++)); do
      echo "  folders $count x $mib MiB: round $r/$rounds" >&2
      cat orig/* new/* >/dev/null
      rm -f set.pat && timed create set "$V --original orig --patched new --patch set.pat"
      rm -rf singles && mkdir singles
      timed create singles "cd orig && while read -r f; do $V --original \"\$f\" --patched \"../new/\$f\" --patch \"../singles/\$f.vpatch\" || exit 1; done <../names.txt"
      timed create floor "cat orig/* new/* >/dev/null"
      cat tgt/* >/dev/null
      timed apply set "cd tgt && $V --patch ../set.pat --quiet"
      timed reverse set "cd tgt && $V --patch ../set.pat --reverse --quiet"
      timed apply singles "cd tgt && while read -r f; do $V --patch \"../singles/\$f.vpatch\" --quiet || exit 1; done <../names.txt"
      timed reverse singles "cd tgt && while read -r f; do $V --patch \"../singles/\$f.vpatch\" --reverse --quiet || exit 1; done <../names.txt"
      timed apply floor "while read -r f; do ../bin/inplace \"singles/\$f.vpatch\" \"tgt/\$f\" || exit 1; done <names.txt"
      timed reverse floor "while read -r f; do ../bin/inplace \"singles/\$f.vpatch\" \"tgt/\$f\" || exit 1; done <names.txt"
      cmp -s <(cat tgt/*) <(cat orig/*) || { echo "folders: tgt differs from orig after round $r" >&2; exit 1; }
    done
    # One apply more, checked against the patched folder, then undone.
    (cd tgt && "$varnel" --patch ../set.pat --quiet >/dev/null) && cmp -s <(cat tgt/*) <(cat new/*) ||
      { echo "folders: the set's apply does not give the patched folder" >&2; exit 1; }
    python3 - "$count" "$mib" "$(stat -c %s set.pat)" "$(cat singles/* | wc -c)" <<'EOF'
import statistics, sys
count, mib, set_bytes, single_bytes = sys.argv[1:5]
t = {}
for line in open("times.tsv"):
    r, step, who, us, kib = line.split("\t")
    t.setdefault((step, who), {})[int(r)] = (int(us) / 1e6, int(kib))
label = f"{int(count):,} x {mib} MiB"
for step in ("create", "apply", "reverse"):
    s, g, f = t[(step, "set")], t[(step, "singles")], t[(step, "floor")]
    rounds = sorted(s)
    med = lambda d: statistics.median(d[k][0] for k in rounds)
    ratio = lambda a, b: statistics.median(a[k][0] / b[k][0] for k in rounds)
    span = lambda a, b: (min(a[k][0] / b[k][0] for k in rounds), max(a[k][0] / b[k][0] for k in rounds))
    lo, hi = span(s, g)
    note = f" (patch {int(set_bytes):,} B; {int(single_bytes):,} B in all singles)" if step == "create" else ""
    print(f"| {label}{note} | {step} | {med(s):.2f} s | {med(g):.2f} s | {ratio(s, g):.2f} [{lo:.2f}-{hi:.2f}] "
          f"| {med(f):.2f} s | {ratio(s, f):.2f} | {ratio(g, f):.2f} "
          f"| {max(v[1] for v in s.values()) / 1024:.1f} MiB, {max(v[1] for v in g.values()) / 1024:.1f} MiB |")
EOF
  ) || return 1
  rm -rf "$cdir"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  folder_rows "$(readlink -f "$1")" "${2:-${TMPDIR:-/tmp}}"
fi
