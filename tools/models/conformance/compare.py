"""Conformance of the built model files against onnxruntime running the original networks.

For fixed synthetic inputs, the detection probability maps and the recognition logits of
our networks (the numpy reference interpreter, or a native runner built from our runtime)
must match onnxruntime on the original ONNX models given the equivalent preprocessing.
"""
import argparse
import json
import os
import struct
import subprocess
import sys

import numpy as np
import onnx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import convert  # noqa: E402
import ncnn_ref  # noqa: E402

# Tolerances: detection probabilities are in 0..1; logits are compared relative to the
# largest logit magnitude of the case (they reach about 20).
DET_TOL = 1e-3
REC_TOL = 1e-3

DET_SIZES = [(320, 64), (160, 96)]          # width, height: multiples of 32
REC_WIDTHS = [100, 37]                        # crops are 32 pixels high


def text_image(w, h, seed, channels):
    """Dark strokes on a light, noisy background: something like a line of text."""
    rng = np.random.default_rng(seed)
    img = np.full((h, w, channels), 225.0) + rng.normal(0, 8, (h, w, channels))
    x = 3
    while x < w - 4:
        gw = int(rng.integers(2, max(3, h // 3)))
        top = int(rng.integers(h // 5, h // 3 + 1))
        bottom = h - int(rng.integers(h // 5, h // 3 + 1))
        if rng.random() < 0.8:
            img[top:bottom, x:x + 1] = 30
            img[top:top + 1, x:x + gw] = 40
            img[(top + bottom) // 2, x:x + gw] = 35
            img[top:bottom, x + gw - 1:x + gw] = 30
        x += gw + int(rng.integers(1, 4))
    return np.clip(np.round(img), 0, 255).astype(np.uint8)


def det_input(w, h, seed):
    pix = text_image(w, h, seed, 3).astype(np.float32)  # bytes as stored, channel order kept
    mean = np.array([123.675, 116.28, 103.53], np.float32)
    norm = np.array([0.017124753, 0.017507004, 0.017429193], np.float32)
    x = pix * norm + (-mean * norm)                     # substract_mean_normalize's form
    return np.ascontiguousarray(x.transpose(2, 0, 1)).astype(np.float32)


def rec_input(w, seed):
    grey = text_image(w, 32, seed, 1)[:, :, 0].astype(np.float32)
    return (grey * np.float32(1 / 255.0))[None].astype(np.float32)


def rec_equivalent(grey):
    """What the original recogniser is given for a grey 32-high line: three channels,
    x*2-1, bilinear x1.5 (same sampling as the network's own prefix)."""
    p = ncnn_ref.Params()
    p.raw = {0: struct.pack("<i", 2), 1: struct.pack("<f", 1.5), 2: struct.pack("<f", 1.5)}
    r = ncnn_ref.interp(grey, p)
    return np.repeat(r * np.float32(2) - np.float32(1), 3, axis=0)[None].astype(np.float32)


# Rendered lines the recognisers must read back exactly: the whole chain of preprocessing
# prefix, network and key list, decoded greedily as the line recogniser does.
FONT_LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_THAI = "/usr/share/fonts/truetype/tlwg/Garuda.ttf"
READ_BACK = [
    ("ocr_en_models", "Hello World 2024, fine!", FONT_LATIN, True),
    ("ocr_fr_models", "Le café est bon", FONT_LATIN, False),
    ("ocr_fr_models", "Français, être, cœur", FONT_LATIN, False),
    ("ocr_ru_models", "Привет, как дела?", FONT_LATIN, False),
    ("ocr_th_models", "สวัสดีครับ", FONT_THAI, False),
    ("ocr_zh_models", "今天天气很好 hello", FONT_CJK, False),
    ("ocr_cht_models", "瀏覽項目的參數與號碼", FONT_CJK, False),
    ("ocr_jp_models", "こんにちは世界", FONT_CJK, False),
    ("ocr_kr_models", "안녕하세요", FONT_CJK, False),
]


def render_line(text, font_path, size=40):
    """Black text on white, cut with a margin and scaled to 32 pixels high; grey 0..1."""
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.truetype(font_path, size, layout_engine=ImageFont.Layout.RAQM)
    left, top, right, bottom = font.getbbox(text)
    img = Image.new("L", (right - left + 16, bottom - top + 16), 255)
    ImageDraw.Draw(img).text((8 - left, 8 - top), text, font=font, fill=0)
    w = int(img.width * (32 / img.height))
    grey = np.asarray(img.resize((w, 32), Image.BILINEAR), np.float32) * np.float32(1 / 255.0)
    return grey[None]


def decode(scores, keys, ascii_only):
    out, prev = [], -1
    for t, best in enumerate(scores.argmax(1)):
        if 0 < best < len(keys) and (t == 0 or best != prev):
            out.append(" " if ascii_only and best == 1 else keys[best - 1])
        prev = best
    return "".join(out)


def text_page(text, w, h):
    """A page with one line of text; returns the pixels and the line's box."""
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.truetype(FONT_LATIN, 24)
    img = Image.new("RGB", (w, h), (245, 245, 245))
    ImageDraw.Draw(img).text((20, 18), text, font=font, fill=(10, 10, 10))
    left, top, right, bottom = ImageDraw.Draw(img).textbbox((20, 18), text, font=font)
    return np.asarray(img), (left, top, right, bottom)


def logits_model(src, dst):
    """The original network with the input of its final softmax as an extra output."""
    if os.path.exists(dst) and os.path.getmtime(dst) >= os.path.getmtime(src):
        return
    m = onnx.load(src)
    last = next(n for n in m.graph.node if n.output[0] == m.graph.output[0].name)
    assert last.op_type == "Softmax"
    m.graph.output.insert(0, onnx.helper.make_tensor_value_info(last.input[0], onnx.TensorProto.FLOAT, None))
    onnx.save(m, dst + ".tmp")
    os.replace(dst + ".tmp", dst)


class Ours:
    def __init__(self, models, xor, runner, work):
        self.models, self.xor, self.runner, self.work = models, xor, runner, work
        self.cache = {}

    def plain(self, rel):
        with open(os.path.join(self.models, rel), "rb") as f:
            data = f.read()
        return convert.scramble(data, self.xor)

    def run(self, rel, x, tag):
        if self.runner:
            inp = os.path.join(self.work, tag + ".ours.in")
            out = os.path.join(self.work, tag + ".ours.out")
            x.tofile(inp)
            subprocess.check_call([self.runner, os.path.join(self.models, rel), inp,
                                   ",".join(str(v) for v in x.shape), out])
            with open(out + ".shape") as f:
                shape = [int(v) for v in f.read().split(",")]
            return np.fromfile(out, np.float32).reshape(shape)
        if rel not in self.cache:
            self.cache[rel] = ncnn_ref.Net(self.plain(rel))
        return self.cache[rel].forward(x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-root", required=True)
    ap.add_argument("--packages", required=True)
    ap.add_argument("--models", required=True)
    ap.add_argument("--ort", required=True, help="the onnxruntime-node module folder")
    ap.add_argument("--work", required=True)
    ap.add_argument("--runner", help="native runner of our runtime (default: numpy reference)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    perm, key = convert.read_key_header(os.path.join(args.source_root, "src/logic/ocr/model_key.h"))
    xor = convert.scramble_byte(perm, key)
    pk = args.packages.rstrip("/") + "/"
    ours = Ours(args.models, xor, args.runner, args.work)
    results = []

    def check(name, ok, detail):
        results.append(ok)
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")

    # The files: scrambled on disk, the ncnn stream after descrambling.
    files = ["det.enc"] + [f"{d}/rec.enc" for d in list(convert.RECOGNISERS) + list(convert.TRAINED_RECOGNISERS)]
    for rel in files:
        with open(os.path.join(args.models, rel), "rb") as f:
            raw = f.read(4)
        plain = ours.plain(rel)[:4]
        check(f"{rel} scrambled", struct.unpack("<i", plain)[0] == 7767517 and raw != plain,
              "descrambles to the ncnn magic")

    jobs, cases = [], []
    for i, (w, h) in enumerate(DET_SIZES):
        x = det_input(w, h, 100 + i)
        tag = f"det_{w}x{h}"
        x[None].tofile(os.path.join(args.work, tag + ".in"))
        jobs.append(dict(model=pk + convert.DET_MODEL, input=os.path.join(args.work, tag + ".in"),
                         shape=[1, 3, h, w], output=os.path.join(args.work, tag + ".out")))
        cases.append(("det", tag, "det.enc", x, None))
    for folder, (model, keyfile, selection) in convert.RECOGNISERS.items():
        lm = os.path.join(args.work, os.path.basename(model).replace(".onnx", "_logits.onnx"))
        logits_model(pk + model, lm)
        keys = convert.read_keys(pk + keyfile)
        order, class_keys = convert.class_plan(keys, selection)
        for i, w in enumerate(REC_WIDTHS):
            g = rec_input(w, 200 + i)
            eq = rec_equivalent(g)
            tag = f"{folder}_{w}"
            eq.tofile(os.path.join(args.work, tag + ".in"))
            name = onnx.load(lm, load_external_data=False).graph.output[0].name
            jobs.append(dict(model=lm, input=os.path.join(args.work, tag + ".in"), shape=list(eq.shape),
                             output=os.path.join(args.work, tag + ".out"), outputName=name))
            cases.append(("rec", tag, f"{folder}/rec.enc", g, order))
        lines = convert.read_keys(os.path.join(args.models, folder, "keys.txt"))
        expect = len(order)
        ok = len(lines) == expect and lines[:-1] == class_keys
        if selection == "space_first":
            ok = ok and lines[0] == " "
        check(f"{folder}/keys.txt", ok, f"{len(lines)} lines for {expect} classes")

    # The recognisers trained here read the engine's grey line as it is: no equivalent input.
    src = args.source_root.rstrip("/") + "/"
    for folder, (model, keyfile) in convert.TRAINED_RECOGNISERS.items():
        lm = os.path.join(args.work, os.path.basename(model).replace(".onnx", "_logits.onnx"))
        logits_model(src + model, lm)
        name = onnx.load(lm, load_external_data=False).graph.output[0].name
        for i, w in enumerate(REC_WIDTHS):
            g = rec_input(w, 200 + i)
            tag = f"{folder}_{w}"
            g[None].tofile(os.path.join(args.work, tag + ".in"))
            jobs.append(dict(model=lm, input=os.path.join(args.work, tag + ".in"), shape=[1] + list(g.shape),
                             output=os.path.join(args.work, tag + ".out"), outputName=name))
            cases.append(("rec", tag, f"{folder}/rec.enc", g, None))
        order, class_keys = convert.class_plan(convert.read_keys(src + keyfile), "all")
        lines = convert.read_keys(os.path.join(args.models, folder, "keys.txt"))
        check(f"{folder}/keys.txt", len(lines) == len(order) and lines[:-1] == class_keys,
              f"{len(lines)} lines for {len(order)} classes")

    with open(os.path.join(args.work, "jobs.json"), "w") as f:
        json.dump(jobs, f)
    subprocess.check_call(["node", os.path.join(HERE, "ort_run.js"), args.ort, os.path.join(args.work, "jobs.json")])

    for kind, tag, rel, x, order in cases:
        out = os.path.join(args.work, tag + ".out")
        with open(out + ".json") as f:
            ref = np.fromfile(out, np.float32).reshape(json.load(f))[0]
        y = ours.run(rel, x, tag)
        if kind == "det":
            y = y.reshape(-1, ref.shape[-2], ref.shape[-1])[0]
            ref = ref[0]
            err = float(np.abs(y - ref).max()) if y.shape == ref.shape else float("inf")
            check(f"{tag} probability map", err <= DET_TOL, f"max abs error {err:.3g} (tolerance {DET_TOL})")
        else:
            if order is not None:
                ref = ref[:, order]
            if y.shape != ref.shape:
                check(f"{tag} logits", False, f"shape {y.shape} against {ref.shape}")
                continue
            scale = float(np.abs(ref).max())
            err = float(np.abs(y - ref).max()) / scale
            same = float((y.argmax(1) == ref.argmax(1)).mean())
            check(f"{tag} logits", err <= REC_TOL,
                  f"{y.shape[0]} steps x {y.shape[1]} classes, max error {err:.3g} of the largest logit "
                  f"{scale:.1f} (tolerance {REC_TOL}), best class agrees on {same:.0%} of the steps")
    for folder, text, font, ascii_only in READ_BACK:
        rel = f"{folder}/rec.enc"
        y = ours.run(rel, render_line(text, font), folder + "_read")
        got = decode(y, convert.read_keys(os.path.join(args.models, folder, "keys.txt")), ascii_only)
        check(f"{folder} reads a rendered line", got == text, f"{text!r} read as {got!r}")

    pix, (x0, y0, x1, y1) = text_page("Hello World", 320, 64)
    mean = np.array([123.675, 116.28, 103.53], np.float32)
    norm = np.array([0.017124753, 0.017507004, 0.017429193], np.float32)
    x = np.ascontiguousarray((pix.astype(np.float32) * norm + (-mean * norm)).transpose(2, 0, 1))
    prob = ours.run("det.enc", x, "det_page").reshape(-1, 64, 320)[0]
    inside = prob[y0 + 2:y1 - 2, x0 + 2:x1 - 2]
    outside = np.concatenate([prob[:, :max(0, x0 - 12)].ravel(), prob[:, x1 + 12:].ravel()])
    check("det finds a rendered line", inside.mean() > 0.5 and outside.max() < 0.3,
          f"mean probability {inside.mean():.2f} on the line, at most {outside.max():.2f} beside it")

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
