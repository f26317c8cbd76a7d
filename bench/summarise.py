#!/usr/bin/python3
"""Summarises ocr_cli outputs named out_THREADS_LANG.txt: per thread count and language, the
median and p90 of the full detect time, and the mean of each stage."""
import os
import re
import statistics
import sys

TIME = re.compile(r"\[ocr_cli\] time: dbNet ([\d.]+) ms, crop ([\d.]+) ms, "
                  r"crnnNet ([\d.]+) ms, total ([\d.]+) ms")


def pct(values, p):
    s = sorted(values)
    k = max(0, min(len(s) - 1, int(round(p / 100.0 * len(s) + 0.5)) - 1))
    return s[k]


def main():
    rows = []
    for path in sys.argv[1:]:
        _, threads, lang = os.path.basename(path)[:-4].split("_")
        stages = [m.groups() for m in TIME.finditer(open(path, encoding="utf-8").read())]
        # the first frame of a run warms the caches and the thread pool
        stages = [tuple(map(float, s)) for s in stages[1:]]
        if not stages:
            continue
        total = [s[3] for s in stages]
        rows.append((int(threads), lang, len(total), statistics.median(total), pct(total, 90),
                     *(statistics.mean(s[i] for s in stages) for i in range(3))))
    rows.sort()
    print("threads lang frames median_ms p90_ms | mean dbNet_ms crop_ms crnnNet_ms")
    for r in rows:
        print("%7d %4s %6d %9.1f %6.1f | %13.1f %7.2f %10.1f" % r)
    for t in sorted({r[0] for r in rows}):
        sel = [r for r in rows if r[0] == t]
        frames = sum(r[2] for r in sel)
        db = sum(r[5] * r[2] for r in sel) / frames
        cr = sum(r[7] * r[2] for r in sel) / frames
        print("threads %d: detection %.0f%%, recognition %.0f%% of the mean frame" %
              (t, 100 * db / (db + cr), 100 * cr / (db + cr)))


if __name__ == "__main__":
    main()
