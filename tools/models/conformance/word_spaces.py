"""Which recognisers emit the spaces between words, and where a missing space comes from.

The lines of the test bands' texts (tests/ocr/bands/render_bands.py) of the languages written
with spaces are rendered in the bands' styles, cut out with a margin and read three ways:

  paddle  the original ONNX network on onnxruntime, with the input it was trained with:
          48 pixels high, colour (B, G, R as OpenCV reads files), (x / 255 - 0.5) / 0.5,
          padded on the right to at least 320 pixels
  grey32  the original network given what our model file's prefix makes of our input: the
          grey line 32 pixels high, scaled by 1.5, 2x - 1, in three channels
  ours    our model file on our runtime (--runner), decoded with our keys.txt as the line
          recogniser decodes

For each it prints the spaces expected and emitted and the character error rates with and
without spaces. A space the paddle reading misses too is the network's own.

usage: word_spaces.py --packages DIR --models DIR --ort DIR --work DIR [--runner RUNNER]
       (tools/models/conformance/run.sh fetches the packages and onnxruntime-node)
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "ocr", "bands"))

import compare  # noqa: E402
import convert  # noqa: E402
import render_bands  # noqa: E402

# band language -> recogniser folder, ASCII-only decoding
LANGUAGES = {"eng": ("ocr_en_models", True), "fre": ("ocr_fr_models", False),
             "kor": ("ocr_kr_models", False)}
STYLES = [("plain", False), ("white", True), ("yellow", False)]


def text_crop(img, style):
    """The rendered text's bounds with a margin of a quarter of its height across and an
    eighth above and below, about what the detector's grown boxes leave."""
    a = np.asarray(img).astype(int)
    ink = a.sum(2) < 600 if style == "plain" else (a.max(2) > 200) | (a.sum(2) < 30)
    ys, xs = np.nonzero(ink)
    h = ys.max() - ys.min() + 1
    mx, my = h // 4, h // 8
    return img.crop((max(0, xs.min() - mx), max(0, ys.min() - my),
                     min(img.width, xs.max() + mx + 1), min(img.height, ys.max() + my + 1)))


def paddle_input(rgb):
    w, h = rgb.size
    rw = int(math.ceil(48 * w / h))
    pw = max(rw, 320)
    x = np.asarray(rgb.resize((rw, 48), Image.BILINEAR)).astype(np.float32)[:, :, ::-1]
    x = (x.transpose(2, 0, 1) / 255.0 - 0.5) / 0.5
    out = np.zeros((1, 3, 48, pw), np.float32)
    out[0, :, :, :rw] = x
    return out


def grey32(rgb):
    """The line recogniser's input: the crop scaled to 32 high, its B, G, R bytes taken as
    R, G, B by the grey conversion, / 255."""
    w, h = rgb.size
    a = np.asarray(rgb.resize((int(w * (32 / h)), 32), Image.BILINEAR)).astype(np.int32)
    r, g, b = a[:, :, 0], a[:, :, 1], a[:, :, 2]
    grey = (b * 77 + g * 150 + r * 29 + 128) >> 8
    return (grey.astype(np.float32) / np.float32(255.0))[None]


def onnxruntime(ort_dir, work, model, inputs):
    jobs = []
    for i, x in enumerate(inputs):
        path = os.path.join(work, "spaces_%d" % i)
        x.tofile(path + ".in")
        jobs.append({"model": model, "input": path + ".in", "shape": list(x.shape),
                     "output": path + ".out", "threads": 4})
    with open(os.path.join(work, "spaces_jobs.json"), "w") as f:
        json.dump(jobs, f)
    subprocess.check_call(["node", os.path.join(HERE, "ort_run.js"), ort_dir,
                           os.path.join(work, "spaces_jobs.json")])
    outs = []
    for job in jobs:
        with open(job["output"] + ".json") as f:
            shape = json.load(f)
        outs.append(np.fromfile(job["output"], np.float32).reshape(shape)[0])
    return outs


def ours(runner, work, model, inputs):
    outs = []
    for i, x in enumerate(inputs):
        path = os.path.join(work, "spaces_ours_%d" % i)
        x.tofile(path + ".in")
        subprocess.check_call([runner, model, path + ".in", ",".join(map(str, x.shape)),
                               path + ".out", "4"], stdout=subprocess.DEVNULL)
        with open(path + ".out.shape") as f:
            shape = [int(v) for v in f.read().split(",")]
        outs.append(np.fromfile(path + ".out", np.float32).reshape(shape))
    return outs


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        cur = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1]))
        prev = cur
    return prev[-1]


def summary(lang, path, wanted, read):
    spaces = sum(t.count(" ") for t in read)
    expected = sum(t.count(" ") for t in wanted)
    err = sum(distance(r, w) for r, w in zip(read, wanted))
    bare = sum(distance(r.replace(" ", ""), w.replace(" ", "")) for r, w in zip(read, wanted))
    total = sum(len(w) for w in wanted)
    total_bare = sum(len(w.replace(" ", "")) for w in wanted)
    print("%s %-6s spaces %3d of %3d, CER %.4f with spaces, %.4f without"
          % (lang, path, spaces, expected, err / total, bare / total_bare))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--packages", required=True)
    ap.add_argument("--models", required=True)
    ap.add_argument("--ort", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runner")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    pk = args.packages.rstrip("/") + "/"
    for lang, (folder, ascii_only) in LANGUAGES.items():
        if folder not in convert.RECOGNISERS:
            print("%s: %s is not made from a PaddleOCR network, skipped" % (lang, folder))
            continue
        model, keyfile = convert.RECOGNISERS[folder][:2]
        # blank, the key lines, the space class; the line recogniser never emits the last key
        labels = convert.read_keys(pk + keyfile) + [" ", ""]
        keys = convert.read_keys(os.path.join(args.models, folder, "keys.txt"))
        rng = random.Random(lang)
        wanted, crops = [], []
        for lines in render_bands.TEXTS[lang]:
            for line in lines:
                for style, bold in STYLES:
                    img = render_bands.render(lang, [line], (1200, 64), style, rng, bold)
                    wanted.append(line)
                    crops.append(text_crop(img, style))
        model_path = pk + model
        for path, outs in (
                ("paddle", onnxruntime(args.ort, args.work, model_path,
                                       [paddle_input(c) for c in crops])),
                ("grey32", onnxruntime(args.ort, args.work, model_path,
                                       [compare.rec_equivalent(grey32(c)) for c in crops]))):
            summary(lang, path, wanted, [compare.decode(y, labels, False) for y in outs])
        if args.runner:
            outs = ours(args.runner, args.work, os.path.join(args.models, folder, "rec.enc"),
                        [grey32(c) for c in crops])
            summary(lang, "ours", wanted, [compare.decode(y, keys, ascii_only) for y in outs])


if __name__ == "__main__":
    main()
