#!/usr/bin/python3
"""Subtitle bands (whole frames of one or two lines) for reading with the engine's real
pipeline, detection included, in the test fonts (or the validation ones).

  bands.py --lang rus|tha|fre --out DIR [--count N] [--texts FILE] [--seed S] [--part P]
           [--hard] [--small]

Without --texts the lines are natural sentences from the packages' translations, those of the
part (test by default; never seen in training); with it, one band per line of FILE ("|" splits a
band into two lines). Writes 24-bit
BMP files and DIR/manifest.tsv: file, language, expected text (lines joined with no separator,
as the engine reports them), line count, style.
"""
import argparse
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import langs  # noqa: E402
import render  # noqa: E402

SIZES_ONE = [(800, 60), (960, 72), (1000, 80), (1280, 90)]
# Heights whose detection input stays 64 high (the engine floors 63.99 to 32).
SIZES_TWO = [(1000, 112), (1200, 120), (1280, 140)]


def band(rng, lang, lines, families, style=None):
    """RGB band with the lines centred, or None if no held-out font draws them."""
    path = render.pick_font(rng, families, "".join(lines), lang)
    if path is None:
        return None
    style = style or rng.choices(render.STYLES, render.style_weights(lang))[0]
    w, h = rng.choice(SIZES_ONE if len(lines) == 1 else SIZES_TWO)
    line_h = h // len(lines)
    size = int(line_h * rng.uniform(0.5, 0.62))
    while True:
        f = render.font(path, size)
        p = render.style_params(rng, size, style)
        boxes = [f.getbbox(t, stroke_width=p["stroke"]) for t in lines]
        if max(b[2] - b[0] for b in boxes) <= w * 0.92 or size <= 12:
            break
        size -= 2
    img = render.background(rng, w, h, render.BACKGROUND[style])
    for i, (t, b) in enumerate(zip(lines, boxes)):
        x = (w - (b[2] - b[0])) // 2 - b[0]
        y = i * line_h + (line_h - (b[3] - b[1])) // 2 - b[1]
        render.draw_styled(img, (x, y), t, f, p)
    # Milder than the training lines: what a screen capture of a video looks like.
    if rng.random() < 0.3:
        img = Image.fromarray(render.degrade(rng, img))
    return img, style, path


def small_band(rng, lang, lines, families):
    """Page text: about 11-pixel serif lines, left-aligned, on a busy bright background (or a
    plain light one), in a region drawn tight around them. None if no font draws them."""
    path = render.pick_font(rng, families, "".join(lines), lang)
    if path is None:
        return None
    style = "dark_on_busy" if rng.random() < 0.7 else "black_panel"
    size = rng.randint(10, 12)
    f = render.font(path, size)
    p = render.style_params(rng, size, style)
    boxes = [f.getbbox(t) for t in lines]
    step = int(round(size * rng.uniform(1.2, 1.45)))
    mx, my = rng.randint(6, 40), rng.randint(5, 16)
    w = max(b[2] - b[0] for b in boxes) + 2 * mx
    h = step * (len(lines) - 1) + size + 2 * my
    img = render.background(rng, w, h, render.BACKGROUND[style])
    for i, (t, b) in enumerate(zip(lines, boxes)):
        render.draw_styled(img, (mx - b[0], my + i * step), t, f, p)
    if rng.random() < 0.3:
        img = Image.fromarray(render.degrade(rng, img))
    return img, "small_serif", path


def make(lang, out, texts, seed, part="test", small_share=0.0):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    families = langs.font_families(lang, part)
    serif = langs.font_families(lang, part, serif=True)
    rows = []
    for i, lines in enumerate(texts):
        if serif and rng.random() < small_share:
            b = small_band(rng, lang, lines, serif)
        else:
            b = band(rng, lang, lines, families)
        if b is None:
            continue
        img, style, path = b
        name = f"{lang}_{i:03d}.bmp"
        img.save(os.path.join(out, name))
        expected = "".join(langs.normalise(lang, t) for t in lines)
        rows.append(f"{name}\t{lang}\t{expected}\t{len(lines)}\t{style}\t{os.path.basename(path)}\n")
    with open(os.path.join(out, "manifest.tsv"), "a", encoding="utf-8") as f:
        f.writelines(rows)
    return len(rows)


ELIDED = re.compile(r"(^|[\s(«\"])(l|d|qu|s|n|j|c|L|D|Qu|S|N|J|C)['\u2019]\w")


def natural_texts(lang, count, seed, part="test", hard=False):
    """Bands of natural sentences; hard: French sentences with an elision or beginning with a
    capital I, half of them with the typographic apostrophe."""
    rng = random.Random(seed)
    sentences = [s for s in langs.natural_lines(lang, part, limit=40) if len(s) >= 10]
    if hard:
        sentences = [s for s in sentences if ELIDED.search(s) or s.startswith("I")]
        sentences = [s.replace("'", "\u2019") if rng.random() < 0.5 else s.replace("\u2019", "'")
                     for s in sentences]
    rng.shuffle(sentences)
    texts = []
    k = 0
    while len(texts) < count and k + 1 < len(sentences):
        if rng.random() < 0.3:
            texts.append([sentences[k], sentences[k + 1]])
            k += 2
        else:
            texts.append([sentences[k]])
            k += 1
    return texts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lang", required=True, choices=sorted(langs.KEYS))
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=150)
    ap.add_argument("--texts")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--part", choices=["validation", "test"], default="test")
    ap.add_argument("--hard", action="store_true",
                    help="French: elisions, capital I, both apostrophes, 40 %% small serif page text")
    ap.add_argument("--small", action="store_true", help="every band small serif page text")
    args = ap.parse_args()
    if args.texts:
        with open(args.texts, encoding="utf-8") as f:
            texts = [ln.rstrip("\n").split("|") for ln in f if ln.strip() and not ln.startswith("#")]
    else:
        texts = natural_texts(args.lang, args.count, args.seed, args.part, args.hard)
    small_share = 1.0 if args.small else 0.4 if args.hard else 0.0
    n = make(args.lang, args.out, texts, args.seed, args.part, small_share)
    print(f"{n} {args.lang} bands in {args.out}")


if __name__ == "__main__":
    main()
