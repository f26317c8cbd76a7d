"""Benchmark of the OCR networks: our runtime (under Wine and natively) against onnxruntime.

Cases: detection at 832x64 and 1216x96; simplified and traditional Chinese recognition on crops
32 pixels high and 100, 320 and 800 wide (onnxruntime gets the equivalent 48-high input). Each at 1 thread and at all
cores (or the --threads counts); medians in milliseconds and our/peer ratios.
"""
import argparse
import json
import os
import re
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools/models"))
sys.path.insert(0, os.path.join(ROOT, "tools/models/conformance"))

import compare  # noqa: E402
import convert  # noqa: E402

DET = [(832, 64), (1216, 96)]
REC = [100, 320, 800]
# (case name, model folder): the simplified and the traditional Chinese recogniser
REC_MODELS = [("rec", "ocr_zh_models"), ("rec cht", "ocr_cht_models")]


def ours(cmd, model, inp, shape, threads, repeats, out):
    r = subprocess.run(cmd + [model, inp, ",".join(map(str, shape)), out, str(threads), str(repeats)],
                       capture_output=True, text=True, check=True)
    return float(re.search(r"median_ms ([0-9.]+)", r.stdout).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", required=True)
    ap.add_argument("--packages", required=True)
    ap.add_argument("--ort", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--native", help="native model runner")
    ap.add_argument("--wine", help="Windows model runner, run with wine")
    ap.add_argument("--repeats", type=int, default=15)
    ap.add_argument("--threads", help="thread counts to time, e.g. '1 6' (default: 1 and every core)")
    ap.add_argument("--before", help="folder with runners of an earlier build (ncnn_run, ncnn_run.exe), "
                    "each timed right after its current counterpart")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cores = os.cpu_count()
    counts = [int(t) for t in args.threads.split()] if args.threads else [1, cores]
    pk = args.packages.rstrip("/") + "/"
    cases = []  # (name, our model, our input, our shape, ort model, ort input, ort shape)
    for i, (w, h) in enumerate(DET):
        x = compare.det_input(w, h, 300 + i)
        p = os.path.join(args.work, f"det_{w}x{h}.in")
        x.tofile(p)
        cases.append((f"det {w}x{h}", "det.enc", p, list(x.shape), pk + convert.DET_MODEL, p, [1] + list(x.shape)))
    for i, w in enumerate(REC):
        g = compare.rec_input(w, 400 + i)
        eq = compare.rec_equivalent(g)
        p, q = os.path.join(args.work, f"rec_{w}.in"), os.path.join(args.work, f"rec_{w}.ort.in")
        g.tofile(p)
        eq.tofile(q)
        for name, folder in REC_MODELS:
            onnx_model = pk + convert.RECOGNISERS[folder][0]
            cases.append((f"{name} 32x{w}", f"{folder}/rec.enc", p, list(g.shape), onnx_model, q,
                          list(eq.shape)))

    jobs = [dict(name=f"{c[0]} t{t}", model=c[4], input=c[5], shape=c[6], threads=t)
            for c in cases for t in counts]
    jp = os.path.join(args.work, "ort_cases.json")
    with open(jp, "w") as f:
        json.dump(jobs, f)
    r = subprocess.run(["node", os.path.join(HERE, "ort_bench.js"), args.ort, jp, str(args.repeats)],
                       capture_output=True, text=True, check=True)
    peer = json.loads(r.stdout.strip().splitlines()[-1])

    runners = []
    win_path = lambda p: "Z:" + p.replace("/", "\\")
    if args.wine:
        runners.append(("ours/wine", ["wine", args.wine], win_path))
        if args.before:
            runners.append(("before/wine", ["wine", os.path.join(args.before, "ncnn_run.exe")], win_path))
    if args.native:
        runners.append(("ours/native", [args.native], lambda p: p))
        if args.before:
            runners.append(("before/native", [os.path.join(args.before, "ncnn_run")], lambda p: p))
    header = f"{'case':<18}{'threads':>8}{'onnxruntime':>13}" + "".join(f"{n:>14}{'ratio':>8}" for n, _, _ in runners)
    # Other work on the machine distorts the all-core figures most.
    print(f"load average {os.getloadavg()[0]:.1f} on {cores} cores")
    print(header)
    for c in cases:
        for t in counts:
            base = peer[f"{c[0]} t{t}"]
            line = f"{c[0]:<18}{t:>8}{base:>13.2f}"
            for _, cmd, path in runners:
                out = os.path.join(args.work, "bench.out")
                ms = ours(cmd, path(os.path.join(args.models, c[1])), path(c[2]), c[3], t, args.repeats, path(out))
                line += f"{ms:>14.2f}{ms / base:>8.2f}"
            print(line, flush=True)
    print("times are medians in milliseconds; ratio = ours / onnxruntime")


if __name__ == "__main__":
    main()
