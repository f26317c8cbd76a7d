#!/usr/bin/python3
"""Puts each rendered band LANG_NN.bmp of BANDS in the middle of a WIDTHxHEIGHT region filled
with the band's own edge pixels, as a generously drawn region holds a subtitle; bands wider or
higher than the region are left out.

usage: pad_bands.py BANDS OUTDIR WIDTHxHEIGHT
"""
import os
import re
import sys

import numpy as np
from PIL import Image


def main():
    if len(sys.argv) != 4 or not re.fullmatch(r"\d+x\d+", sys.argv[3]):
        raise SystemExit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    w, h = (int(v) for v in sys.argv[3].split("x"))
    os.makedirs(out, exist_ok=True)
    count = 0
    for name in sorted(os.listdir(src)):
        if not re.fullmatch(r"[a-z]+_\d+\.bmp", name):
            continue
        band = np.asarray(Image.open(os.path.join(src, name)).convert("RGB"))
        bh, bw = band.shape[:2]
        if bw > w or bh > h:
            continue
        top, left = (h - bh) // 2, (w - bw) // 2
        region = np.pad(band, ((top, h - bh - top), (left, w - bw - left), (0, 0)), mode="edge")
        Image.fromarray(region).save(os.path.join(out, name))
        count += 1
    if count == 0:
        raise SystemExit("no band fits in %dx%d" % (w, h))


if __name__ == "__main__":
    main()
