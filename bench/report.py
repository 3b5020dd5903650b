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
    rounds = {}  # (case, phase, name) -> {round: [times]}
    for path in glob.glob(os.path.join(results, "*.json")):
        key, phase, rnd = re.match(r"(.+)-(create|apply)-(r\d+|slow)\.json$", os.path.basename(path)).groups()
        for result in json.load(open(path))["results"]:
            times.setdefault((key, phase, result["command"]), []).extend(result["times"])
            rounds.setdefault((key, phase, result["command"]), {}).setdefault(rnd, []).extend(result["times"])

    def read(name, default=None):
        path = os.path.join(results, name)
        return open(path).read() if os.path.exists(path) else default

    rows = {}
    for m in meta:
        k = (m["case"], m["phase"], m["name"])
        t = times.get(k, [])
        mem = read("mem-%s-%s-%s.txt" % k)
        per_round = {r: statistics.median(v) for r, v in rounds.get(k, {}).items()}
        rows[k] = {
            "median": statistics.median(per_round.values()) if per_round else None,
            "min": min(per_round.values()) if per_round else None,
            "max": max(per_round.values()) if per_round else None,
            "rounds": per_round,
            "runs": len(t),
            "rss": int(mem.split()[-1]) * 1024 if mem else None,
            "kind": m["kind"],
            "mib": int(m["mib"]),
            "command": m["command"],
        }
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

    def round_ratios(r, base):
        """The ratios of the medians of each round: the commands of one
        round ran next to each other, under the same load."""
        a, b = r["rounds"], base["rounds"]
        return [a[n] / b[n] for n in a if n in b and b[n]]

    def cell(key, phase, name, ref):
        r = rows.get((key, phase, name))
        if not r or r["median"] is None:
            return "not run"
        text = fmt_time(r["median"])
        if len(r["rounds"]) > 1:
            text += " [%s–%s]" % (fmt_time(r["min"]), fmt_time(r["max"]))
        base = rows.get((key, phase, ref))
        if base and base["median"] and name != ref:
            per = round_ratios(r, base)
            if per:
                text += " (%.2f×)" % statistics.median(per)
        text += "<br>%s" % fmt_mib(r["rss"])
        if r["runs"] == 1:
            text += ", 1 run"
        return text

    out = []
    for line in (read("machine.tsv", "") or "").splitlines():
        label, _, value = line.partition("\t")
        out.append("- %s: %s" % (label, value))
    out.append("")
    out.append("### Create\n")
    out.append("Each cell: the median of the rounds' median wall times [fastest–slowest round] "
               "(the median of the per-round ratios to the read floor), then peak RSS.\n")
    create_cols = [("floor", "read floor: cat a b > /dev/null"),
                   ("floor-durable", "durable write floor: read a and b, write the patch's bytes, fdatasync"), ("varnel", "Varnel"),
                   ("varnel-package", "Varnel --executable"),
                   ("cmp", "cmp -l \\| wc -l"), ("xdelta3", "xdelta3 -e -s"), ("bsdiff", "bsdiff")]
    out.append("| input | size | " + " | ".join(c[1] for c in create_cols) + " |")
    out.append("|---|---:|" + "---:|" * len(create_cols))
    for key, kind, mib in cases:
        out.append("| %s | %d MiB | " % (kind, mib) +
                   " | ".join(cell(key, "create", c[0], "floor") for c in create_cols) + " |")
    out.append("")
    out.append("### Apply\n")
    out.append("Each cell: the median of the rounds' median wall times [fastest–slowest round] "
               "(the median of the per-round ratios to the verified in-place floor), then peak RSS. "
               "Peers write a new file and `sync` it; Varnel and the floors change the target in "
               "place and force it to the disk. Varnel runs with `--quiet`, and again with its block "
               "lines to /dev/null.\n")
    apply_cols = [("floor-in-place", "verified in-place floor: inplace"),
                  ("floor-poke", "poke + fsync"), ("varnel", "Varnel apply --quiet"), ("varnel-reverse", "Varnel --reverse --quiet"),
                  ("varnel-lines", "Varnel apply, lines"), ("varnel-reverse-lines", "Varnel --reverse, lines"),
                  ("xdelta3+sync", "xdelta3 -d -s + sync"), ("bspatch+sync", "bspatch + sync")]
    out.append("| input | size | " + " | ".join(c[1] for c in apply_cols) + " |")
    out.append("|---|---:|" + "---:|" * len(apply_cols))
    for key, kind, mib in cases:
        out.append("| %s | %d MiB | " % (kind, mib) +
                   " | ".join(cell(key, "apply", c[0], "floor-in-place") for c in apply_cols) + " |")
    out.append("")
    out.append("### Patch sizes and what Varnel found\n")
    out.append("| input | size | blocks | block bytes | Varnel patch | self-applying executable | xdelta3 | bsdiff |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for key, kind, mib in cases:
        f = facts[key]
        o = f["outputs"]

        def size(name):
            return "{:,}".format(int(o[name])) if name in o else "not run"

        out.append("| %s | %d MiB | %s | %s | %s | %s | %s | %s |" % (
            kind, mib, "{:,}".format(f["blocks"]) if f["blocks"] else "?",
            "{:,}".format(f["byteTotal"]) if f["byteTotal"] else "?",
            "{:,}".format(f["patch"]), size("out.exe"), size("x.xd"), size("p.bsdiff")))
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
        """name's time at most `limit` times ref's: the ratio of the medians, and
        the range of the ratios of each round's medians."""
        v, fl = get(key, phase, name), get(key, phase, ref)
        if v is None or fl is None:
            return
        per = round_ratios(rows[(key, phase, name)], rows[(key, phase, ref)])
        if not per:
            return
        mid = statistics.median(per)
        spread = " [%.2f–%.2f]" % (min(per), max(per)) if len(per) > 1 else ""
        bound = ref_label if limit == 1 else "%g × %s" % (limit, ref_label)
        target("%s: ≤ %s" % (what, bound),
               "%s / %s: %.2f×%s" % (fmt_time(v), fmt_time(fl), mid, spread), "%g×" % limit,
               mid <= limit)

    def memory(what, key, phase, name):
        rss = get(key, phase, name, "rss")
        if rss is None:
            return
        target("%s: peak memory ≤ 16 MiB" % what, fmt_mib(rss), "16 MiB", rss <= 16 * MIB)

    directions = (("varnel", "apply"), ("varnel-reverse", "reverse"))
    for key, kind, mib in cases:
        what = "create, %s, %d MiB" % (kind, mib)
        if kind in ("sparse", "clustered"):
            ratio(what, key, "create", "varnel", "floor", "read floor (cat a b > /dev/null)", 1.1)
        elif kind == "scattered":
            ratio(what, key, "create", "varnel", "floor-durable",
                  "durable write of the patch's size", 1.15)
        else:
            ratio(what, key, "create", "varnel", "floor-durable",
                  "durable write of the patch's size", 1.1)
        memory(what, key, "create", "varnel")
        what = "package, %s, %d MiB" % (kind, mib)
        ratio(what, key, "create", "varnel-package", "varnel", "create alone", 1.1)
        memory(what, key, "create", "varnel-package")
        for name, label in directions:
            what = "%s --quiet, %s, %d MiB" % (label, kind, mib)
            ratio(what, key, "apply", name, "floor-in-place", "verified in-place floor", 1.1)
            memory(what, key, "apply", name)
            if kind == "scattered":
                what = "%s, lines to /dev/null, %s, %d MiB" % (label, kind, mib)
                ratio(what, key, "apply", name + "-lines", "floor-in-place", "verified in-place floor",
                      1.25)
                memory(what, key, "apply", name + "-lines")
    # Linear growth: the large figure at most 17/16 of the size ratio times the
    # small one (17 × from 64 MiB to 1 GiB).
    for kind in ("sparse", "clustered", "dense", "alternating", "scattered"):
        mine = sorted(((mib, key) for key, k, mib in cases if k == kind))
        if len(mine) < 2:
            continue
        (small, skey), (large, lkey) = mine[0], mine[-1]
        allowed = 17 / 16 * large / small
        for phase, name, label in (("create", "varnel", "create"), ("create", "varnel-package", "package"),
                                   ("apply", "varnel", "apply"),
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
