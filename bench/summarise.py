#!/usr/bin/python3
"""Summarises ocr_cli outputs named out_BUILD_THREADS_LANG.txt: per build, thread count and
language the median and p90 of the full detect time, the mean of each stage and the CPU time
per frame; then the table of targets: the Windows build under Wine against the native one,
ours against onnxruntime at one thread (networks: detection plus recognition stage means),
and CPU per frame at all cores against one thread."""
import argparse
import os
import re
import statistics

TIME = re.compile(r"\[ocr_cli\] time: dbNet ([\d.]+) ms, crop ([\d.]+) ms, "
                  r"crnnNet ([\d.]+) ms, total ([\d.]+) ms")
CPU = re.compile(r"\[ocr_cli\] cpu: ([\d.]+) ms")
ORT = re.compile(r"^\s*(\d+)\s+(\w+)\s+(\d+)\s+([\d.]+)\s+([\d.]+) \|\s+([\d.]+)\s+([\d.]+)\s*$")


def pct(values, p):
    s = sorted(values)
    k = max(0, min(len(s) - 1, int(round(p / 100.0 * len(s) + 0.5)) - 1))
    return s[k]


def read_ort(path):
    out = {}
    if path and os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            m = ORT.match(line)
            if m:
                out[(int(m.group(1)), m.group(2))] = float(m.group(6)) + float(m.group(7))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ort")
    ap.add_argument("outputs", nargs="+")
    args = ap.parse_args()
    rows = {}
    for path in args.outputs:
        build, threads, lang = os.path.basename(path)[:-4].split("_")[1:]
        text = open(path, encoding="utf-8").read()
        # the first frame of a run warms the caches and the thread pool
        stages = [tuple(map(float, m.groups())) for m in TIME.finditer(text)][1:]
        cpu = [float(c) for c in CPU.findall(text)]
        if not stages:
            continue
        total = [s[3] for s in stages]
        cpu_frame = (cpu[-1] - cpu[0]) / (len(cpu) - 1) if len(cpu) > 1 else float("nan")
        rows[(build, int(threads), lang)] = dict(
            frames=len(total), median=statistics.median(total), p90=pct(total, 90),
            db=statistics.mean(s[0] for s in stages), crop=statistics.mean(s[1] for s in stages),
            rec=statistics.mean(s[2] for s in stages), cpu=cpu_frame)
    print("build         threads lang frames median_ms p90_ms cpu_ms | mean dbNet_ms crop_ms crnnNet_ms")
    for (b, t, l), r in sorted(rows.items()):
        print("%-13s %7d %4s %6d %9.1f %6.1f %6.1f | %13.1f %7.2f %10.1f" % (
            b, t, l, r["frames"], r["median"], r["p90"], r["cpu"], r["db"], r["crop"], r["rec"]))

    ort = read_ort(args.ort)
    builds = sorted({k[0] for k in rows})
    langs = sorted({k[2] for k in rows})
    threads = sorted({k[1] for k in rows})
    one, many = threads[0], threads[-1]
    print()
    print("targets: wine all-core median <= 25 ms and <= 1.1x native; speed_x (ms@%d over ms@%d) "
          ">= 2.5; cpu_x (cpu at %d threads over cpu at %d) <= 1.3; networks ours/ort at %d thread "
          "<= 0.8" % (one, many, many, one, one))
    # wine/native per pair of builds of one state (wine and native, wine-before and native-before)
    pairs = [(w, "native" + w[4:]) for w in builds if w.startswith("wine") and "native" + w[4:] in builds]
    head = "%-5s" % "lang"
    for b in builds:
        head += " | %-13s ms@%-2d ms@%-2d speed_x cpu@%-2d cpu@%-2d cpu_x net/ort@%d" % (
            b, one, many, one, many, one)
    for w, n in pairs:
        head += " | %s/%s@%d" % (w, n, many)
    print(head)
    for l in langs:
        line = "%-5s" % l
        for b in builds:
            a, z = rows.get((b, one, l)), rows.get((b, many, l))
            if not a or not z:
                line += " | %-13s %s" % (b, "missing")
                continue
            peer = ort.get((one, l))
            net = "%.2f" % ((a["db"] + a["rec"]) / peer) if peer else "-"
            line += " | %-13s %6.1f %6.1f %7.2f %7.1f %7.1f %5.2f %10s" % (
                b, a["median"], z["median"], a["median"] / z["median"], a["cpu"], z["cpu"],
                z["cpu"] / a["cpu"], net)
        for w, n in pairs:
            nr, wr = rows.get((n, many, l)), rows.get((w, many, l))
            if nr and wr:
                line += " | %*.2f" % (len(w) + len(n) + 4, wr["median"] / nr["median"])
        print(line)


if __name__ == "__main__":
    main()
