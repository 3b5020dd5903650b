#!/usr/bin/env python3
"""Turns one benchmark run's results into the Markdown tables of the README.

    report.py RESULTS_DIR SIZE_MIB...

Reads meta.tsv, the hyperfine JSON exports, the GNU time memory files and
the sizes of the patches, and prints the timing tables and the targets.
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
    apply_cols = [("floor-in-place", "floor: poke + fsync"), ("varnel", "Varnel apply"), ("varnel-reverse", "Varnel --reverse"),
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

    # Targets.
    targets = []

    def target(what, figure, limit, held):
        targets.append((what, figure, limit, "held" if held else "**missed**"))

    def get(key, phase, name, field="median"):
        r = rows.get((key, phase, name))
        return r[field] if r else None

    big = max(sizes)
    sparse = "sparse-%d" % big
    if (sparse, "create", "varnel") in rows:
        v, fl, c = get(sparse, "create", "varnel"), get(sparse, "create", "floor"), get(sparse, "create", "cmp")
        rss = get(sparse, "create", "varnel", "rss")
        target("create, sparse, %d MiB: ≤ 1.5 × floor" % big,
               "%s / %s = %.2f×" % (fmt_time(v), fmt_time(fl), v / fl), "1.5×", v / fl <= 1.5)
        if c:
            target("create, sparse, %d MiB: ≥ 2 × faster than cmp -l \\| wc -l" % big,
                   "%s / %s = %.2f×" % (fmt_time(c), fmt_time(v), c / v), "2×", c / v >= 2)
        target("create, sparse, %d MiB: peak memory ≤ 32 MiB" % big, fmt_mib(rss), "32 MiB", rss <= 32 * MIB)
    for kind in ("dense", "alternating"):
        for key, k, mib in cases:
            if k != kind:
                continue
            v, fl = get(key, "create", "varnel"), get(key, "create", "floor")
            rss = get(key, "create", "varnel", "rss")
            total = facts[key]["byteTotal"] or 0
            limit = 2 * total + 32 * MIB
            target("create, %s, %d MiB: ≤ 3 × floor" % (kind, mib),
                   "%s / %s = %.2f×" % (fmt_time(v), fmt_time(fl), v / fl), "3×", v / fl <= 3)
            target("create, %s, %d MiB: peak memory ≤ 2 × block bytes + 32 MiB" % (kind, mib),
                   fmt_mib(rss), "%s (block bytes %s)" % (fmt_mib(limit), "{:,}".format(total)), rss <= limit)
    if (sparse, "apply", "varnel") in rows:
        x = get(sparse, "apply", "xdelta3+sync")
        patch = facts[sparse]["patch"]
        for name, label in (("varnel", "apply"), ("varnel-reverse", "reverse")):
            v, rss = get(sparse, "apply", name), get(sparse, "apply", name, "rss")
            if x:
                figure = "%s / %s = %.1f×" % (fmt_time(x), fmt_time(v), x / v)
                p = get(sparse, "apply", "floor-in-place")
                if p:
                    figure += "<br>in-place floor (poke + fsync) %s: no durable in-place apply can exceed %.1f×" % (
                        fmt_time(p), x / p)
                target("%s, sparse, %d MiB: ≥ 20 × faster than xdelta3 -d + sync" % (label, big),
                       figure, "20×", x / v >= 20)
            target("%s, sparse, %d MiB: peak memory ≤ patch size + 16 MiB" % (label, big),
                   fmt_mib(rss), "%s (patch %s bytes)" % (fmt_mib(patch + 16 * MIB), "{:,}".format(patch)),
                   rss <= patch + 16 * MIB)
    # Linear growth: the large figure at most 17/16 of the size ratio times the
    # small one (17 × from 64 MiB to 1 GiB).
    for kind in ("sparse", "clustered", "dense", "alternating"):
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
