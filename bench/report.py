#!/usr/bin/env python3
"""Turns one benchmark run's results into the Markdown tables of the README.

    report.py RESULTS_DIR SIZE_MIB...

Reads meta.tsv, the hyperfine JSON exports, the GNU time memory files, the
sizes of the patches and window.tsv, and prints the timing tables, the
write window and the targets.
"""
import csv
import glob
import json
import os
import re
import statistics
import sys

MIB = 1024 * 1024


def main():
    results, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
    meta = list(csv.DictReader(open(os.path.join(results, "meta.tsv")), delimiter="\t"))
    times = {}
    for path in glob.glob(os.path.join(results, "*.json")):
        key, phase = re.match(r"(.+)-(create|apply)-(r\d+|slow)\.json$", os.path.basename(path)).groups()[:2]
        for result in json.load(open(path))["results"]:
            times.setdefault((key, phase, result["command"]), []).extend(result["times"])

    def read(name, default=None):
        path = os.path.join(results, name)
        return open(path).read() if os.path.exists(path) else default

    rows = {}
    for m in meta:
        k = (m["case"], m["phase"], m["name"])
        t = times.get(k, [])
        mem = read("mem-%s-%s-%s.txt" % k)
        rows[k] = {
            "median": statistics.median(t) if t else None,
            "runs": len(t),
            "rss": int(mem.split()[-1]) * 1024 if mem else None,
            "kind": m["kind"],
            "mib": int(m["mib"]),
            "command": m["command"],
        }
    # The in-place write floor of dense and alternating apply is the sum of
    # its two parts, timed separately: reading the patch, and dd rewriting
    # the target in place with fdatasync.
    for (key, phase, name), r in list(rows.items()):
        other = rows.get((key, phase, "floor-dd"))
        if name != "floor-read" or not other or r["median"] is None or other["median"] is None:
            continue
        rows[(key, phase, "floor-read+dd")] = dict(
            r, median=r["median"] + other["median"], runs=min(r["runs"], other["runs"]),
            rss=max(r["rss"] or 0, other["rss"] or 0) or None, parts=(r["median"], other["median"]))
    cases = []
    for m in meta:
        if (m["case"], m["kind"], int(m["mib"])) not in cases:
            cases.append((m["case"], m["kind"], int(m["mib"])))

    facts = {}
    for key, _, _ in cases:
        summary = read("create-%s.txt" % key, "")
        found = re.search(r"Found (\d+) bytes? in (\d+) blocks?", summary)
        facts[key] = {
            "byteTotal": int(found.group(1)) if found else None,
            "blocks": int(found.group(2)) if found else None,
            "patch": int(read("patchsize-%s.txt" % key, "0")),
            "outputs": dict(
                line.split("\t") for line in read("outsizes-%s.txt" % key, "").splitlines() if line
            ),
        }

    def fmt_time(s):
        if s is None:
            return "n/a"
        return "%.1f ms" % (s * 1000) if s < 1 else "%.2f s" % s

    def fmt_mib(b):
        if b is None:
            return "n/a"
        return "%.1f MiB" % (b / MIB) if b < 100 * MIB else "%.0f MiB" % (b / MIB)

    def cell(key, phase, name, ref):
        r = rows.get((key, phase, name))
        if not r or r["median"] is None:
            return "not run"
        text = fmt_time(r["median"])
        base = rows.get((key, phase, ref))
        if base and base["median"]:
            text += " (%.2f×)" % (r["median"] / base["median"])
        text += "<br>%s" % fmt_mib(r["rss"])
        if r["runs"] == 1:
            text += ", 1 run"
        if "parts" in r:
            text += "<br>cat %s + dd %s" % tuple(fmt_time(t) for t in r["parts"])
        return text

    out = []
    for line in (read("machine.tsv", "") or "").splitlines():
        label, _, value = line.partition("\t")
        out.append("- %s: %s" % (label, value))
    out.append("")
    out.append("### Create\n")
    out.append("Each cell: median wall time (ratio to the floor), then peak RSS.\n")
    create_cols = [("floor", "floor: cat a b"), ("floor+write", "cat a b > file"), ("varnel", "Varnel"),
                   ("cmp", "cmp -l \\| wc -l"), ("xdelta3", "xdelta3 -e -s"), ("bsdiff", "bsdiff")]
    out.append("| input | size | " + " | ".join(c[1] for c in create_cols) + " |")
    out.append("|---|---:|" + "---:|" * len(create_cols))
    for key, kind, mib in cases:
        out.append("| %s | %d MiB | " % (kind, mib) +
                   " | ".join(cell(key, "create", c[0], "floor") for c in create_cols) + " |")
    out.append("")
    out.append("### Apply\n")
    out.append("Each cell: median wall time (ratio to Varnel's apply), then peak RSS. "
               "Peers write a new file and `sync` it; Varnel patches in place and fsyncs.\n")
    apply_cols = [("floor-in-place", "floor: poke + fsync"),
                  ("floor-whole-in-place", "floor: cat target + poke + fsync"),
                  ("floor-read+dd", "floor: cat patch + dd conv=notrunc,fdatasync"), ("varnel", "Varnel apply"), ("varnel-reverse", "Varnel --reverse"),
                  ("xdelta3+sync", "xdelta3 -d -s + sync"), ("bspatch+sync", "bspatch + sync")]
    out.append("| input | size | " + " | ".join(c[1] for c in apply_cols) + " |")
    out.append("|---|---:|" + "---:|" * len(apply_cols))
    for key, kind, mib in cases:
        out.append("| %s | %d MiB | " % (kind, mib) +
                   " | ".join(cell(key, "apply", c[0], "varnel") for c in apply_cols) + " |")
    out.append("")
    out.append("### Patch sizes and what Varnel found\n")
    out.append("| input | size | blocks | block bytes | Varnel patch | xdelta3 | bsdiff |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    for key, kind, mib in cases:
        f = facts[key]
        o = f["outputs"]

        def size(name):
            return "{:,}".format(int(o[name])) if name in o else "not run"

        out.append("| %s | %d MiB | %s | %s | %s | %s | %s |" % (
            kind, mib, "{:,}".format(f["blocks"]) if f["blocks"] else "?",
            "{:,}".format(f["byteTotal"]) if f["byteTotal"] else "?",
            "{:,}".format(f["patch"]), size("x.xd"), size("p.bsdiff")))
    out.append("")

    def get(key, phase, name, field="median"):
        r = rows.get((key, phase, name))
        return r[field] if r else None

    # The write window: from the first write to the target to the end of the
    # last sync of it, under strace (an upper bound).
    windows = {}
    for line in (read("window.tsv", "") or "").splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 5:
            windows[(fields[0], fields[1])] = fields[2:]
    if windows:
        out.append("### Write window\n")
        out.append("How long one apply keeps its target in a mixed state: from the start of its first "
                   "write to the target to the end of its last sync of it, measured once under strace, "
                   "which stops the program at every traced call, so the figure is an upper bound. "
                   "The whole run's median time from the Apply table bounds it too. Each cell: the "
                   "smaller of the two, then both, then the writes and syncs on the target that strace "
                   "saw.\n")
        out.append("| input | size | apply | --reverse |")
        out.append("|---|---:|---:|---:|")
        for key, kind, mib in cases:
            cells = []
            for direction, name in (("apply", "varnel"), ("reverse", "varnel-reverse")):
                w = windows.get((key, direction))
                if not w:
                    cells.append("not run")
                    continue
                traced = None if w[0] == "n/a" else float(w[0]) / 1000
                run = get(key, "apply", name)
                bound = min(t for t in (traced, run) if t is not None) if (traced or run) else None
                cells.append("%s<br>strace %s, whole run %s<br>%s writes, %s sync%s" % (
                    fmt_time(bound), fmt_time(traced), fmt_time(run),
                    "{:,}".format(int(w[1])), "{:,}".format(int(w[2])), "" if w[2] == "1" else "s"))
            if cells != ["not run", "not run"]:
                out.append("| %s | %d MiB | %s |" % (kind, mib, " | ".join(cells)))
        out.append("")

    # Targets.
    targets = []

    def target(what, figure, limit, held):
        targets.append((what, figure, limit, "held" if held else "**missed**"))

    def ratio(what, key, phase, name, ref, ref_label, limit):
        """name's time at most `limit` times ref's."""
        v, fl = get(key, phase, name), get(key, phase, ref)
        if v is None or fl is None:
            return
        bound = ref_label if limit == 1 else "%g × %s" % (limit, ref_label)
        target("%s: ≤ %s" % (what, bound),
               "%s / %s = %.2f×" % (fmt_time(v), fmt_time(fl), v / fl), "%g×" % limit, v / fl <= limit)

    def memory(what, key, phase, name, per_block):
        rss = get(key, phase, name, "rss")
        if rss is None:
            return
        blocks = facts[key]["blocks"] or 0
        limit = 32 * MIB + per_block * blocks
        if per_block:
            target("%s: peak memory ≤ 32 MiB + %d bytes per block" % (what, per_block), fmt_mib(rss),
                   "%s (%s blocks)" % (fmt_mib(limit), "{:,}".format(blocks)), rss <= limit)
        else:
            target("%s: peak memory ≤ 32 MiB" % what, fmt_mib(rss), "32 MiB", rss <= limit)

    def largest(kind):
        mine = [(mib, key) for key, k, mib in cases if k == kind]
        return max(mine) if mine else (None, None)

    directions = (("varnel", "apply"), ("varnel-reverse", "reverse"))
    big = max(sizes)
    sparse = "sparse-%d" % big
    if (sparse, "create", "varnel") in rows:
        what = "create, sparse, %d MiB" % big
        ratio(what, sparse, "create", "varnel", "floor", "floor (cat a b > /dev/null)", 1.2)
        v, c = get(sparse, "create", "varnel"), get(sparse, "create", "cmp")
        if v and c:
            target("%s: ≥ 2 × faster than cmp -l \\| wc -l" % what,
                   "%s / %s = %.2f×" % (fmt_time(c), fmt_time(v), c / v), "2×", c / v >= 2)
        memory(what, sparse, "create", "varnel", 0)
    for kind in ("dense", "alternating"):
        for key, k, mib in cases:
            if k != kind:
                continue
            what = "create, %s, %d MiB" % (kind, mib)
            ratio(what, key, "create", "varnel", "floor+write", "cat a b > file", 1.5)
            memory(what, key, "create", "varnel", 0)
    for key, k, mib in cases:
        if k != "scattered":
            continue
        what = "create, scattered, %d MiB" % mib
        ratio(what, key, "create", "varnel", "floor+write", "cat a b > file", 2)
        memory(what, key, "create", "varnel", 8)
    for kind in ("dense", "alternating"):
        mib, key = largest(kind)
        if key is None:
            continue
        for name, label in directions:
            what = "%s, %s, %d MiB" % (label, kind, mib)
            ratio(what, key, "apply", name, "floor-read+dd",
                  "(cat patch > /dev/null + dd conv=notrunc,fdatasync)", 1.5)
            memory(what, key, "apply", name, 0)
    for key, k, mib in cases:
        if k != "scattered":
            continue
        for name, label in directions:
            what = "%s, scattered, %d MiB" % (label, mib)
            ratio(what, key, "apply", name, "xdelta3+sync", "xdelta3 -d + sync", 1)
            memory(what, key, "apply", name, 8)
    if (sparse, "apply", "varnel") in rows:
        patch = facts[sparse]["patch"]
        for name, label in directions:
            what = "%s, sparse, %d MiB" % (label, big)
            ratio(what, sparse, "apply", name, "floor-in-place", "in-place floor (poke + fsync)", 1.2)
            # A patch with digests reads the whole target: the floor reads it too.
            ratio(what, sparse, "apply", name, "floor-whole-in-place",
                  "whole-file in-place floor (cat target + poke + fsync)", 1.2)
            rss = get(sparse, "apply", name, "rss")
            target("%s: peak memory ≤ patch size + 16 MiB" % what,
                   fmt_mib(rss), "%s (patch %s bytes)" % (fmt_mib(patch + 16 * MIB), "{:,}".format(patch)),
                   rss <= patch + 16 * MIB)
    # Linear growth: the large figure at most 17/16 of the size ratio times the
    # small one (17 × from 64 MiB to 1 GiB).
    for kind in ("sparse", "clustered", "dense", "alternating", "scattered"):
        mine = sorted(((mib, key) for key, k, mib in cases if k == kind))
        if len(mine) < 2:
            continue
        (small, skey), (large, lkey) = mine[0], mine[-1]
        allowed = 17 / 16 * large / small
        for phase, name, label in (("create", "varnel", "create"), ("apply", "varnel", "apply"),
                                   ("apply", "varnel-reverse", "reverse")):
            for field, show in (("median", fmt_time), ("rss", fmt_mib)):
                a, b = get(skey, phase, name, field), get(lkey, phase, name, field)
                if a is None or b is None:
                    continue
                target("%s, %s: %s at %d MiB ≤ %.2f × %d MiB" % (
                    label, kind, "time" if field == "median" else "memory", large, allowed, small),
                    "%s / %s = %.2f×" % (show(b), show(a), b / a), "%.2f×" % allowed, b / a <= allowed)
    out.append("### Targets\n")
    out.append("| target | figure | limit | |")
    out.append("|---|---:|---:|---|")
    for t in targets:
        out.append("| %s | %s | %s | %s |" % t)
    print("\n".join(out))


if __name__ == "__main__":
    main()
