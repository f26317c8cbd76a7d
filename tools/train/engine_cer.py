#!/usr/bin/python3
"""Character error rate of the engine's readings (ocr_cli --tsv) against a band manifest.

  engine_cer.py --manifest DIR/manifest.tsv --tsv OUT.tsv [--lang L] [--max-cer X]
                [--min-share S] [--show N]

CER = edit distance over code points / reference length, summed over the bands, spaces
dropped on both sides (the engine joins lines without a separator and word gaps are not
what is measured). With --fold-lookalikes, Latin and Cyrillic letters that look the same are
compared in the script of their word (as the training labels them). Prints the figure per language and per style; with --max-cer exits 1 when
a language is above it, with --min-share when a band reads fewer than that share of its
characters (a line the detector lost or cut short).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def read_tsv(path):
    rows = {}
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        for line in f:
            cols = line.rstrip("\r\n").split("\t")
            if len(cols) >= 4:
                rows[cols[0]] = (cols[2], float(cols[3]))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--tsv", required=True)
    ap.add_argument("--lang")
    ap.add_argument("--max-cer", type=float)
    ap.add_argument("--min-share", type=float)
    ap.add_argument("--show", type=int, default=0, help="print the N worst bands")
    ap.add_argument("--fold-lookalikes", action="store_true")
    args = ap.parse_args()
    got = read_tsv(args.tsv)
    totals = {}
    worst = []
    failed = False
    with open(args.manifest, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            name, lang, ref = cols[0], cols[1], cols[2]
            style = cols[4] if len(cols) > 4 else "-"
            if args.lang and lang != args.lang:
                continue
            text, ms = got.get(name, ("", 0.0))
            if args.fold_lookalikes:
                import langs
                ref, text = langs.unify_lookalikes(ref), langs.unify_lookalikes(text)
            r, g = ref.replace(" ", ""), text.replace(" ", "")
            e = edit_distance(g, r)
            for key in ((lang, "all"), (lang, style)):
                t = totals.setdefault(key, [0, 0, 0, 0.0])
                t[0] += e
                t[1] += len(r)
                t[2] += 1
                t[3] += ms
            worst.append((e / max(1, len(r)), name, ref, text))
            if args.min_share is not None and len(g) < args.min_share * len(r):
                print(f"FAILED: {name} read {len(g)} of {len(r)} characters: {text!r}")
                failed = True
    for (lang, style), (e, n, bands, ms) in sorted(totals.items()):
        cer = e / max(1, n)
        print(f"{lang}\t{style}\t{bands} bands\t{n} chars\tCER {cer:.4f}\t{ms / max(1, bands):.1f} ms/band")
        if style == "all" and args.max_cer is not None and cer > args.max_cer:
            print(f"FAILED: {lang} CER {cer:.4f} above {args.max_cer}")
            failed = True
    for c, name, ref, text in sorted(worst, reverse=True)[:args.show]:
        print(f"  {c:.2f} {name}: {ref!r} read as {text!r}")
    if not totals:
        print("FAILED: no bands")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
