# The 8 GiB row: two sparse 8 GiB files (holes throughout) that differ in a
# few bytes, among them the first, the last and a run across the 4 GiB line,
# so that the patch takes the wide layout. Times create, apply and reverse
# against reading both files once (dd in 4 MiB reads to /dev/null, the
# least any comparison of them can cost) and takes the peak memory of each
# with GNU time. Sourced by run.sh; also runs alone:
#   bash bench/large.sh VARNEL_BINARY [SCRATCH_DIR]
# Prints a Markdown table; the files take a few blocks of disk and are
# removed afterwards.

# large_sparse_row VARNEL DIR: the table, with DIR as the scratch directory.
large_sparse_row() {
  local varnel=$1 dir=$2/large-8g
  local size=$((8 << 30)) line=$((1 << 32))
  rm -rf "$dir" && mkdir -p "$dir"
  (
    cd "$dir"
    truncate -s "$size" orig.bin new.bin
    for change in 0:A $((line - 2)):LINE $((3 << 30)):mid $((size - 1)):Z; do
      printf '%s' "${change#*:}" | dd of=new.bin bs=1 seek="${change%%:*}" conv=notrunc status=none
    done
    cp --sparse=always orig.bin tgt.bin
    # seconds_and_kib LABEL COMMAND...: runs COMMAND under GNU time.
    measure() {
      local label=$1
      shift
      /usr/bin/time -f '%e %M' -o "$label.time" "$@" >/dev/null 2>"$label.err" ||
        { echo "$label failed: $(cat "$label.err")" >&2; return 1; }
      tail -n 1 "$label.time"
    }
    read -r readBoth _ < <(measure read sh -c \
      'dd if=orig.bin bs=4M status=none && dd if=new.bin bs=4M status=none')
    read -r createS createK < <(measure create "$varnel" --original tgt.bin --patched new.bin \
      --patch p.vpatch)
    read -r applyS applyK < <(measure apply "$varnel" --patch p.vpatch)
    cmp tgt.bin new.bin || echo "apply: tgt.bin differs from new.bin" >&2
    read -r reverseS reverseK < <(measure reverse "$varnel" --patch p.vpatch --reverse)
    cmp tgt.bin orig.bin || echo "reverse: tgt.bin differs from orig.bin" >&2
    printf '| 8 GiB sparse, 4 changes (patch %s bytes, %s) | time | vs reading both once (%s s) | peak memory |\n' \
      "$(stat -c %s p.vpatch)" "$(head -c 6 p.vpatch)" "$readBoth"
    printf '|---|---:|---:|---:|\n'
    for row in "create $createS $createK" "apply $applyS $applyK" "reverse $reverseS $reverseK"; do
      set -- $row
      awk -v n="$1" -v s="$2" -v k="$3" -v r="$readBoth" \
        'BEGIN { printf "| %s | %.2f s | %.2fx | %.1f MiB |\n", n, s, s / r, k / 1024 }'
    done
  )
  rm -rf "$dir"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  large_sparse_row "$(readlink -f "$1")" "${2:-${TMPDIR:-/tmp}}"
fi
