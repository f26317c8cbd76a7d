#!/usr/bin/python3
"""Trains one recogniser on rendered lines, evaluates it on a held-out rendered set (fonts and
sentences no training step sees) and exports the best checkpoint to ONNX.

  train.py --lang rus|tha|fre --out DIR [--stop HH:MM | --minutes M] [--threads N] [--workers N]
  train.py --lang rus --out DIR --init OTHER/last.pt ...   (go on from another run's network)
  train.py --lang rus --out DIR --export-only     (re-export DIR/best.pt)

Writes DIR/log.tsv (the CER curve against training time), DIR/last.pt, DIR/best.pt and, at the
end, DIR/<lang>.onnx and DIR/<lang>.json (figures). Run with Debian's /usr/bin/python3.
"""
import argparse
import datetime
import json
import math
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

import langs  # noqa: E402
import net  # noqa: E402
import render  # noqa: E402
from engine_cer import edit_distance  # noqa: E402

EVAL_LINES = 400
EVAL_SEED = 20261226


class Labels:
    """Classes: 0 blank, 1.. the key list, then the space."""

    def __init__(self, lang):
        self.keys = langs.KEYS[lang]
        self.index = {k: i + 1 for i, k in enumerate(self.keys)}
        self.index[" "] = len(self.keys) + 1
        self.classes = len(self.keys) + 2
        self.chars = [""] + list(self.keys) + [" "]

    def encode(self, text):
        return [self.index[c] for c in text]

    def decode(self, best):
        out, prev = [], -1
        for b in best:
            if b and b != prev:
                out.append(self.chars[b])
            prev = b
        return "".join(out)


def collate(samples):
    w = max(s[0].shape[1] for s in samples)
    x = np.stack([np.pad(s[0], ((0, 0), (0, w - s[0].shape[1])), mode="edge") for s in samples])
    widths = [s[0].shape[1] for s in samples]
    return torch.from_numpy(x[:, None].astype(np.float32)), widths, [s[1] for s in samples]


class Lines(torch.utils.data.IterableDataset):
    def __init__(self, lang, batch, seed):
        self.lang, self.batch, self.seed = lang, batch, seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        torch.set_num_threads(1)
        rng = random.Random(self.seed * 1000 + (info.id if info else 0))
        source = render.TextSource(self.lang)
        families = langs.font_families(self.lang, held_out=False)
        while True:
            yield collate(render.batch(rng, self.lang, source, families, self.batch))


def held_out_set(lang, n=EVAL_LINES, seed=EVAL_SEED):
    """Rendered lines of natural sentences in the held-out fonts: never seen in training."""
    rng = random.Random(seed)
    sentences = langs.natural_lines(lang)
    rng.shuffle(sentences)
    families = langs.font_families(lang, held_out=True)
    out = []
    for text in sentences:
        s = render.sample(rng, lang, text, families)
        if s is not None and s[0].shape[1] <= 1400:
            out.append(s)
        if len(out) == n:
            break
    return out


def evaluate(model, labels, samples, batch=32):
    model.eval()
    errors = chars = exact = 0
    order = sorted(range(len(samples)), key=lambda i: samples[i][0].shape[1])
    with torch.no_grad():
        for k in range(0, len(order), batch):
            group = [samples[i] for i in order[k:k + batch]]
            x, widths, texts = collate(group)
            best = model(x).argmax(2).numpy()
            for row, w, ref in zip(best, widths, texts):
                got = labels.decode(row[:net.steps(w)].tolist())
                errors += edit_distance(got, ref)
                chars += len(ref)
                exact += got == ref
    model.train()
    return errors / max(1, chars), exact / max(1, len(samples))


def export(model, path):
    model.eval()
    wrapped = net.Exported(model)
    x = torch.rand(1, 1, 32, 160)
    torch.onnx.export(wrapped, x, path + ".tmp", opset_version=13, input_names=["x"],
                      output_names=["probs"], dynamic_axes={"x": {0: "n", 3: "w"},
                                                            "probs": {0: "n", 1: "t"}},
                      do_constant_folding=True)
    # The exporter shares equal constants through Identity nodes, which the converter does not
    # read: give each use its own copy.
    import onnx
    m = onnx.load(path + ".tmp")
    inits = {t.name: t for t in m.graph.initializer}
    for n in [n for n in m.graph.node if n.op_type == "Identity" and n.input[0] in inits]:
        copy = onnx.TensorProto()
        copy.CopyFrom(inits[n.input[0]])
        copy.name = n.output[0]
        m.graph.initializer.append(copy)
        m.graph.node.remove(n)
    onnx.save(m, path + ".tmp")
    os.replace(path + ".tmp", path)


def write_keys(lang, path):
    """The key list as tools/models reads it: one key per line (classes 1..), no space."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(k + "\n" for k in langs.KEYS[lang]))


def model_for(labels, weights=None):
    """A new network, or one shaped like the given weights (earlier ones had no global
    context)."""
    glob = weights is None or any(k.startswith("glob.") for k in weights)
    return net.Recogniser(labels.classes, global_context=glob)


def stop_time(args):
    if args.stop:
        h, m = (int(v) for v in args.stop.split(":"))
        now = datetime.datetime.now(datetime.timezone.utc)
        t = now.replace(hour=h, minute=m, second=0, microsecond=0)
        if t <= now:
            t += datetime.timedelta(days=1)
        return time.time() + (t - now).total_seconds()
    return time.time() + args.minutes * 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lang", required=True, choices=sorted(langs.KEYS))
    ap.add_argument("--out", required=True)
    ap.add_argument("--stop", help="UTC wall-clock time HH:MM to stop and export")
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--threads", type=int, default=1, help="torch threads")
    ap.add_argument("--workers", type=int, default=1, help="renderer processes besides")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=1.5e-3)
    ap.add_argument("--eval-every", type=float, default=300, help="seconds")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--init", help="a checkpoint (.pt) of an earlier run to go on from")
    ap.add_argument("--export-only", action="store_true")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    labels = Labels(args.lang)
    onnx_path = os.path.join(args.out, args.lang + ".onnx")

    if args.export_only:
        weights = torch.load(os.path.join(args.out, "best.pt"))["model"]
        model = model_for(labels, weights)
        model.load_state_dict(weights)
        export(model, onnx_path)
        write_keys(args.lang, os.path.join(args.out, args.lang + "_keys.txt"))
        return

    end = stop_time(args)
    held = held_out_set(args.lang)
    state = {"seconds": 0.0, "lines": 0, "best_cer": 1e9, "step": 0}
    last_pt = os.path.join(args.out, "last.pt")
    ck = None
    if args.resume and os.path.exists(last_pt):
        ck = torch.load(last_pt)
        model = model_for(labels, ck["model"])
        model.load_state_dict(ck["model"])
    else:
        model = model_for(labels)
        if args.init:
            # Another run's network goes on training with this one's layers: what it lacks
            # starts as built (the global context adds nothing yet), the optimiser starts afresh,
            # and the clock and line count go on from that run's.
            init = torch.load(args.init)
            missing, unexpected = model.load_state_dict(init["model"], strict=False)
            if unexpected:
                raise SystemExit(f"{args.init}: layers this network lacks: {unexpected}")
            print(f"initialised from {args.init}; new layers: {missing}", flush=True)
            state = dict(init["state"], best_cer=1e9)
            state.pop("best_at", None)
    print(f"held-out set: {len(held)} lines; parameters: {sum(p.numel() for p in model.parameters())}",
          flush=True)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    if ck is not None:
        opt.load_state_dict(ck["opt"])
        state = ck["state"]
    log_path = os.path.join(args.out, "log.tsv")
    if not os.path.exists(log_path):
        with open(log_path, "w") as f:
            f.write("seconds\tlines\tloss\theld_out_cer\theld_out_exact\n")

    loader = torch.utils.data.DataLoader(Lines(args.lang, args.batch, args.seed + state["step"]),
                                         batch_size=None, num_workers=args.workers, prefetch_factor=4)
    start = time.time() - state["seconds"]
    total = end - start
    next_eval = time.time() + args.eval_every
    losses = []

    def checkpoint(final=False):
        cer, exact = evaluate(model, labels, held)
        state["seconds"] = time.time() - start
        with open(log_path, "a") as f:
            f.write(f"{state['seconds']:.0f}\t{state['lines']}\t{np.mean(losses) if losses else 0:.4f}"
                    f"\t{cer:.4f}\t{exact:.4f}\n")
        ck = {"model": model.state_dict(), "opt": opt.state_dict(), "state": state}
        torch.save(ck, last_pt + ".tmp")
        os.replace(last_pt + ".tmp", last_pt)
        if cer < state["best_cer"]:
            state["best_cer"] = cer
            state["best_at"] = state["seconds"]
            torch.save({"model": model.state_dict(), "state": dict(state)}, os.path.join(args.out, "best.pt"))
        print(f"{state['seconds']:.0f}s {state['lines']} lines loss {np.mean(losses) if losses else 0:.3f} "
              f"held-out CER {cer:.4f} exact {exact:.3f}", flush=True)
        losses.clear()

    model.train()
    for x, widths, texts in loader:
        now = time.time()
        if now >= end:
            break
        frac = (now - start) / total
        warm = min(1.0, (state["step"] + 1) / 300)
        lr = args.lr * warm * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * min(1.0, frac))))
        for g in opt.param_groups:
            g["lr"] = lr
        logits = model(x)                                   # [N, T, C]
        logp = F.log_softmax(logits, 2).permute(1, 0, 2)    # [T, N, C]
        targets = [labels.encode(t) for t in texts]
        tl = torch.tensor([len(t) for t in targets])
        il = torch.tensor([net.steps(w) for w in widths])
        loss = F.ctc_loss(logp, torch.tensor([c for t in targets for c in t]), il, tl,
                          blank=0, reduction="mean", zero_infinity=True)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        losses.append(float(loss))
        state["step"] += 1
        state["lines"] += len(texts)
        if state["step"] % 50 == 0:
            el = time.time() - start
            print(f"step {state['step']} {el:.0f}s lines {state['lines']} ({state['lines'] / max(1, el):.1f}/s)"
                  f" loss {np.mean(losses[-50:]):.3f} lr {lr:.2e}", flush=True)
        if time.time() >= next_eval:
            checkpoint()
            next_eval = time.time() + args.eval_every
    checkpoint(final=True)
    best = torch.load(os.path.join(args.out, "best.pt"))
    model = model_for(labels, best["model"])
    model.load_state_dict(best["model"])
    export(model, onnx_path)
    write_keys(args.lang, os.path.join(args.out, args.lang + "_keys.txt"))
    with open(os.path.join(args.out, args.lang + ".json"), "w") as f:
        json.dump({"lang": args.lang, "best_cer": best["state"]["best_cer"],
                   "best_at_seconds": best["state"].get("best_at"), "lines": state["lines"],
                   "held_out_lines": len(held)}, f, indent=1)
    print(f"exported {onnx_path} (held-out CER {best['state']['best_cer']:.4f})", flush=True)


if __name__ == "__main__":
    main()
