#!/usr/bin/python3
"""Trains one recogniser on rendered lines, selects checkpoints on a rendered validation set
(validation fonts and sentences, which no training step sees; the test part is left to the
report) and exports the best checkpoint to ONNX.

  train.py --lang rus|tha|fre --out DIR [--stop HH:MM | --minutes M] [--threads N] [--workers N]
  train.py --lang rus --out DIR --init OTHER/last.pt ...   (go on from another run's network)
  train.py --lang fre --out DIR --init models/fre.onnx ... (or from an exported one, whose key
                                                            list is beside it as fre_keys.txt)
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
    def __init__(self, lang, batch, seed, small_share):
        self.lang, self.batch, self.seed, self.small_share = lang, batch, seed, small_share

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        torch.set_num_threads(1)
        rng = random.Random(self.seed * 1000 + (info.id if info else 0))
        source = render.TextSource(self.lang)
        families = langs.font_families(self.lang, "train")
        serif = langs.font_families(self.lang, "train", serif=True)
        while True:
            yield collate(render.batch(rng, self.lang, source, families, self.batch, serif=serif,
                                       small_share=self.small_share))


def validation_set(lang, n=EVAL_LINES, seed=EVAL_SEED, part="validation", small=0):
    """Rendered lines of natural sentences in the fonts of a part: never seen in training; then
    small lines more of small serif page text in the part's serif faces (other sentences)."""
    rng = random.Random(seed)
    sentences = langs.natural_lines(lang, part)
    rng.shuffle(sentences)
    families = langs.font_families(lang, part)
    out = []
    rest = iter(sentences)
    for text in rest:
        s = render.sample(rng, lang, text, families)
        if s is not None and s[0].shape[1] <= 1400:
            out.append(s)
        if len(out) == n:
            break
    serif = langs.font_families(lang, part, serif=True)
    more = []
    for text in rest:
        if len(more) == small or not serif:
            break
        s = render.small_serif(rng, lang, text, serif, rng.choice(render.SMALL_SERIF_STYLES),
                               rng.uniform(7.5, 11))
        if s is not None and s[0].shape[1] <= 1400:
            more.append(s)
    return out + more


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


def read_keys(path):
    with open(path, encoding="utf-8") as f:
        return [k for k in f.read().split("\n") if k]


def onnx_weights(path, net_model):
    """The state of a network exported by export(): the exporter folded each batch norm into
    its convolution, so each batch norm is set up to pass the folded convolution's output on
    unchanged, its statistics those of that output on a few training batches (or training would
    start from another network)."""
    import onnx
    from onnx import numpy_helper
    m = onnx.load(path)
    inits = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}
    convs = [n for n in m.graph.node if n.op_type == "Conv"]
    mods = [(name, mod) for name, mod in net_model.named_modules() if isinstance(mod, torch.nn.Conv2d)]
    if len(convs) < len(mods):
        # An earlier network without the global context: its block stays as built.
        mods = [(name, mod) for name, mod in mods if not name.startswith("glob.")]
    if len(convs) != len(mods):
        raise SystemExit(f"{path}: {len(convs)} convolutions, this network has {len(mods)}")
    state = net_model.state_dict()
    folded = {}
    for node, (name, mod) in zip(convs, mods):
        w, b = inits[node.input[1]], inits[node.input[2]]
        state[name + ".weight"] = torch.from_numpy(w.copy())
        if mod.bias is not None:
            state[name + ".bias"] = torch.from_numpy(b.copy())
        else:
            folded[name] = torch.from_numpy(b.copy())
    matmul = next(n for n in m.graph.node if n.op_type == "MatMul")
    state["fc.weight"] = torch.from_numpy(inits[matmul.input[1]].T.copy())
    state["fc.bias"] = torch.from_numpy(inits["net.fc.bias"].copy())
    return state, folded


def calibrate_folded(model, folded, samples):
    """Gives each batch norm after a folded convolution the statistics of that convolution's
    output, so that it passes the output on (plus the folded bias) in both modes."""
    bns = {}
    convs = dict(model.named_modules())
    for name in folded:
        parent, idx = name.rsplit(".", 1)
        bns[name] = convs[parent][int(idx) + 1]
    for name, bn in bns.items():
        # The folded network as it was, to measure each convolution's output.
        bn.reset_running_stats()
        bn.weight.data.fill_(1.0)
        bn.bias.data.copy_(folded[name])
        bn.running_var.fill_(1.0 - bn.eps)
    stats = {}

    def hook(name):
        def f(_mod, _inp, out):
            s = stats.setdefault(name, [0, 0.0, 0.0])
            y = out.detach().double()
            s[0] += y.numel() // y.shape[1]
            s[1] = s[1] + y.sum((0, 2, 3))
            s[2] = s[2] + (y * y).sum((0, 2, 3))
        return f
    handles = [convs[name].register_forward_hook(hook(name)) for name in folded]
    model.eval()
    with torch.no_grad():
        for k in range(0, len(samples), 32):
            x, _, _ = collate(samples[k:k + 32])
            model(x)
    for h in handles:
        h.remove()
    for name, bn in bns.items():
        n, s1, s2 = stats[name]
        mean = (s1 / n).float()
        var = (s2 / n).float() - mean * mean
        bn.running_mean.copy_(mean)
        bn.running_var.copy_(var.clamp_min(1e-6))
        bn.weight.data.copy_(torch.sqrt(bn.running_var + bn.eps))
        bn.bias.data.copy_(mean + folded[name])
    model.train()


def remap_classes(weights, old_keys, labels):
    """The output layer of a network with another key list, laid out for this one's: a key both
    have keeps its row; a new key starts as the key it was folded to before, a little less
    likely, or as nothing."""
    old = {k: i + 1 for i, k in enumerate(old_keys)}
    old[" "] = len(old_keys) + 1
    w, b = weights["fc.weight"], weights["fc.bias"]
    nw = torch.zeros(labels.classes, w.shape[1])
    nb = torch.full((labels.classes,), float(b.min()))
    nw[0], nb[0] = w[0], b[0]
    for k, i in labels.index.items():
        j = old.get(k)
        if j is None and langs.FOLD.get(k) in old:
            j = old[langs.FOLD[k]]
            nw[i], nb[i] = w[j], b[j] - 1.0
        elif j is not None:
            nw[i], nb[i] = w[j], b[j]
    weights = dict(weights)
    weights["fc.weight"], weights["fc.bias"] = nw, nb
    return weights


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
    ap.add_argument("--small-share", type=float, default=0.15,
                    help="share of French training lines that are small serif page text")
    ap.add_argument("--val-small", type=int, default=0,
                    help="small serif lines added to the selection set")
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
    held = validation_set(args.lang, small=args.val_small)
    train_rng = random.Random(args.seed)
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
            folded = {}
            if args.init.endswith(".onnx"):
                weights, folded = onnx_weights(args.init, model)
                old_keys = read_keys(args.init[:-len(".onnx")] + "_keys.txt")
                init = {"state": {"seconds": 0.0, "lines": 0, "step": 0}}
            else:
                init = torch.load(args.init)
                weights = init["model"]
                old_keys = init.get("keys", labels.keys)
            if list(old_keys) != list(labels.keys):
                weights = remap_classes(weights, old_keys, labels)
                print(f"key list changed: new {sorted(set(labels.keys) - set(old_keys))}, "
                      f"gone {sorted(set(old_keys) - set(labels.keys))}", flush=True)
            missing, unexpected = model.load_state_dict(weights, strict=False)
            if unexpected:
                raise SystemExit(f"{args.init}: layers this network lacks: {unexpected}")
            if folded:
                source = render.TextSource(args.lang)
                fams = langs.font_families(args.lang, "train")
                calibrate_folded(model, folded, render.batch(train_rng, args.lang, source, fams, 512))
            cer, exact = evaluate(model, labels, held)
            print(f"initialised from {args.init}; new layers: {missing}; validation CER {cer:.4f} "
                  f"exact {exact:.3f}", flush=True)
            state = dict(init["state"], best_cer=1e9)
            state.pop("best_at", None)
    print(f"validation set: {len(held)} lines; parameters: {sum(p.numel() for p in model.parameters())}",
          flush=True)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    if ck is not None:
        opt.load_state_dict(ck["opt"])
        state = ck["state"]
    log_path = os.path.join(args.out, "log.tsv")
    if not os.path.exists(log_path):
        with open(log_path, "w") as f:
            f.write("seconds\tlines\tloss\tvalidation_cer\tvalidation_exact\n")

    loader = torch.utils.data.DataLoader(Lines(args.lang, args.batch, args.seed + state["step"], args.small_share),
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
        ck = {"model": model.state_dict(), "opt": opt.state_dict(), "state": state,
              "keys": labels.keys}
        torch.save(ck, last_pt + ".tmp")
        os.replace(last_pt + ".tmp", last_pt)
        if cer < state["best_cer"]:
            state["best_cer"] = cer
            state["best_at"] = state["seconds"]
            torch.save({"model": model.state_dict(), "state": dict(state), "keys": labels.keys},
                       os.path.join(args.out, "best.pt"))
        print(f"{state['seconds']:.0f}s {state['lines']} lines loss {np.mean(losses) if losses else 0:.3f} "
              f"validation CER {cer:.4f} exact {exact:.3f}", flush=True)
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
                   "validation_lines": len(held)}, f, indent=1)
    print(f"exported {onnx_path} (validation CER {best['state']['best_cer']:.4f})", flush=True)


if __name__ == "__main__":
    main()
