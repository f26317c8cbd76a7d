"""A numpy reference interpreter for the ncnn networks this tool writes.

It reads the binary parameter stream and the weights exactly as ncnn's loaders do and runs
the layers with ncnn's documented semantics (axis 0 outermost, no batch, ncnn's own
broadcasting), so the converter can be checked against onnxruntime without the C++ runtime.
Blobs are numpy arrays with the outermost axis first: [w], [h,w], [c,h,w], [c,d,h,w].
"""
import struct

import numpy as np

from ncnn_writer import MAGIC, TYPE_NAMES

FLT_MAX = np.float32(3.4028234663852886e38)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def words(self, n, fmt="i"):
        v = struct.unpack_from("<%d%s" % (n, fmt), self.data, self.pos)
        self.pos += 4 * n
        return v

    def word(self, fmt="i"):
        return self.words(1, fmt)[0]


class Params:
    """Parameter slots hold raw 32-bit words; the layer decides int or float."""

    def __init__(self):
        self.raw = {}

    def i(self, pid, default):
        if pid not in self.raw:
            return default
        v = self.raw[pid]
        return struct.unpack("<i", v)[0]

    def f(self, pid, default):
        if pid not in self.raw:
            return default
        return struct.unpack("<f", self.raw[pid])[0]

    def ai(self, pid):
        v = self.raw.get(pid)
        return [] if v is None else list(struct.unpack("<%di" % (len(v) // 4), v))

    def af(self, pid):
        v = self.raw.get(pid)
        return [] if v is None else list(struct.unpack("<%df" % (len(v) // 4), v))


class LayerRec:
    def __init__(self, type_name, bottoms, tops, params):
        self.type = type_name
        self.bottoms = bottoms
        self.tops = tops
        self.p = params
        self.w = []


def parse(data):
    r = Reader(data)
    if r.word() != MAGIC:
        raise ValueError("bad magic")
    layer_count, blob_count = r.word(), r.word()
    layers = []
    for _ in range(layer_count):
        t, nb, nt = r.words(3)
        bottoms = list(r.words(nb)) if nb else []
        tops = list(r.words(nt)) if nt else []
        p = Params()
        while True:
            pid = r.word()
            if pid == -233:
                break
            if pid <= -23400:
                raise ValueError("string parameters are not used here")
            if pid <= -23300:
                n = r.word()
                p.raw[-23300 - pid] = data[r.pos:r.pos + 4 * n]
                r.pos += 4 * n
            else:
                p.raw[pid] = data[r.pos:r.pos + 4]
                r.pos += 4
        layers.append(LayerRec(TYPE_NAMES[t], bottoms, tops, p))
    # Weights, in layer order.
    def tagged(n):
        tag = r.word("I")
        if tag == 0:
            return np.array(r.words(n, "f"), np.float32)
        if tag == 0x01306B47:
            v = np.frombuffer(data, "<f2", n, r.pos).astype(np.float32)
            r.pos += (2 * n + 3) // 4 * 4
            return v
        raise ValueError("weight tag %08x" % tag)

    def raw(n):
        return np.array(r.words(n, "f"), np.float32)

    for L in layers:
        p = L.p
        if L.type in ("Convolution", "ConvolutionDepthWise", "Deconvolution"):
            L.w.append(tagged(p.i(6, 0)))
            if p.i(5, 0):
                L.w.append(raw(p.i(0, 0)))
        elif L.type == "InnerProduct":
            L.w.append(tagged(p.i(2, 0)))
            if p.i(1, 0):
                L.w.append(raw(p.i(0, 0)))
        elif L.type == "LayerNorm" and p.i(2, 1):
            L.w += [raw(p.i(0, 0)), raw(p.i(0, 0))]
        elif L.type == "BatchNorm":
            L.w += [raw(p.i(0, 0)) for _ in range(4)]
        elif L.type == "MemoryData":
            w, h, d, c = p.i(0, 0), p.i(1, 0), p.i(11, 0), p.i(2, 0)
            shape = [s for s in ((c, d, h, w) if d else (c, h, w) if c else (h, w) if h else (w,) if w else ()) ]
            L.w.append(raw(int(np.prod(shape))).reshape(shape))
    return layers, blob_count, r.pos


def activation(x, t, prm):
    if t == 0:
        return x
    if t == 1:
        return np.maximum(x, 0)
    if t == 2:
        return np.where(x > 0, x, x * prm[0])
    if t == 3:
        return np.clip(x, prm[0], prm[1])
    if t == 4:
        return sigmoid(x)
    if t == 6:
        return hardswish(x, prm[0], prm[1])
    raise ValueError("activation %d" % t)


def sigmoid(x):
    x = np.clip(x, -88.3762626647949, 88.3762626647949)
    return (1 / (1 + np.exp(-x))).astype(np.float32)


def hardswish(x, alpha, beta):
    lo, hi = -beta / alpha, 1 / alpha - beta / alpha
    return np.where(x < lo, 0, np.where(x > hi, x, x * (x * alpha + beta))).astype(np.float32)


def conv_params(p):
    kw = p.i(1, 0)
    kh = p.i(11, kw)
    dw = p.i(2, 1)
    dh = p.i(12, dw)
    sw = p.i(3, 1)
    sh = p.i(13, sw)
    pl = p.i(4, 0)
    pr = p.i(15, pl)
    pt = p.i(14, pl)
    pb = p.i(16, pt)
    return kw, kh, dw, dh, sw, sh, pl, pr, pt, pb


def convolution(x, L, group):
    p = L.p
    oc = p.i(0, 0)
    kw, kh, dw, dh, sw, sh, pl, pr, pt, pb = conv_params(p)
    if min(pl, pr, pt, pb) < 0:
        raise ValueError("SAME padding is not used here")
    c, h, w = x.shape
    xp = np.pad(x, ((0, 0), (pt, pb), (pl, pr)), constant_values=p.f(18, 0.0))
    oh = (h + pt + pb - (dh * (kh - 1) + 1)) // sh + 1
    ow = (w + pl + pr - (dw * (kw - 1) + 1)) // sw + 1
    icg = c // group
    weight = L.w[0].reshape(oc, icg, kh, kw).astype(np.float64)
    cols = np.empty((c, kh, kw, oh, ow), np.float64)
    for i in range(kh):
        for j in range(kw):
            cols[:, i, j] = xp[:, i * dh:i * dh + sh * (oh - 1) + 1:sh, j * dw:j * dw + sw * (ow - 1) + 1:sw]
    out = np.empty((oc, oh, ow), np.float64)
    ocg = oc // group
    for g in range(group):
        out[g * ocg:(g + 1) * ocg] = np.einsum("cijhw,ocij->ohw", cols[g * icg:(g + 1) * icg],
                                               weight[g * ocg:(g + 1) * ocg], optimize=True)
    if p.i(5, 0):
        out += L.w[1].reshape(-1, 1, 1)
    return activation(out.astype(np.float32), p.i(9, 0), p.af(10))


def deconvolution(x, L):
    p = L.p
    oc = p.i(0, 0)
    kw, kh, dw, dh, sw, sh, pl, pr, pt, pb = conv_params(p)
    c, h, w = x.shape
    weight = L.w[0].reshape(oc, c, kh, kw).astype(np.float64)
    fh = (h - 1) * sh + dh * (kh - 1) + 1 + p.i(19, p.i(18, 0))
    fw = (w - 1) * sw + dw * (kw - 1) + 1 + p.i(18, 0)
    out = np.zeros((oc, fh, fw), np.float64)
    if p.i(5, 0):
        out += L.w[1].reshape(-1, 1, 1)
    for i in range(kh):
        for j in range(kw):
            out[:, i * dh:i * dh + sh * (h - 1) + 1:sh, j * dw:j * dw + sw * (w - 1) + 1:sw] += \
                np.einsum("chw,oc->ohw", x, weight[:, :, i, j])
    out = out[:, pt:fh - pb, pl:fw - pr]
    return activation(out.astype(np.float32), p.i(9, 0), p.af(10))


def promote(x, y):
    """ncnn's rank promotion of the lower-rank operand x against y."""
    rx, ry = x.ndim, y.ndim
    if ry == 2 and rx == 1:
        return x.reshape(-1, 1) if x.shape[0] == y.shape[0] else x.reshape(1, -1)
    if ry == 3 and rx == 1:
        return x.reshape(-1, 1, 1) if x.shape[0] == y.shape[0] else x.reshape(1, 1, -1)
    if ry == 3 and rx == 2:
        return x.reshape(x.shape[0], x.shape[1], 1)
    if ry == 4 and rx == 1:
        return x.reshape(-1, 1, 1, 1) if x.shape[0] == y.shape[0] else x.reshape(1, 1, 1, -1)
    if ry == 4 and rx == 2:
        return x.reshape(x.shape[0], x.shape[1], 1, 1)
    if ry == 4 and rx == 3:
        return x.reshape(x.shape[0], x.shape[1], x.shape[2], 1)
    return x


BINARY = {
    0: np.add, 1: np.subtract, 2: np.multiply, 3: np.divide, 4: np.maximum, 5: np.minimum,
    6: np.power, 7: lambda a, b: b - a, 8: lambda a, b: b / a, 9: lambda a, b: np.power(b, a),
}


def binaryop(L, xs):
    p = L.p
    fn = BINARY[p.i(0, 0)]
    if p.i(1, 0):
        return fn(xs[0], np.float32(p.f(2, 0.0))).astype(np.float32)
    a, b = xs
    if a.ndim < b.ndim:
        a = promote(a, b)
    elif b.ndim < a.ndim:
        b = promote(b, a)
    return fn(a, b).astype(np.float32)


def pooling(x, p):
    ptype = p.i(0, 0)
    red = np.max if ptype == 0 else np.mean
    c, h, w = x.shape
    if p.i(4, 0):
        return red(x.astype(np.float64), axis=(1, 2)).astype(np.float32)
    if p.i(7, 0):
        ow = p.i(8, 0)
        oh = p.i(18, ow)
        ow = w if ow == -233 else ow
        oh = h if oh == -233 else oh
        out = np.empty((c, oh, ow), np.float32)
        for i in range(oh):
            y0, y1 = (h * i) // oh, -((-h * (i + 1)) // oh)
            for j in range(ow):
                x0, x1 = (w * j) // ow, -((-w * (j + 1)) // ow)
                out[:, i, j] = red(x[:, y0:y1, x0:x1].astype(np.float64), axis=(1, 2))
        return out
    kw = p.i(1, 0)
    kh = p.i(11, kw)
    sw = p.i(2, 1)
    sh = p.i(12, sw)
    pl = p.i(3, 0)
    if pl or p.i(5, 0) != 1:
        raise ValueError("only unpadded valid pooling is used here")
    oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
    win = np.stack([x[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
                    for i in range(kh) for j in range(kw)]).astype(np.float64)
    return red(win, axis=0).astype(np.float32)


def interp(x, p):
    rtype = p.i(0, 0)
    hs, ws = p.f(1, 1.0), p.f(2, 1.0)
    oh, ow = p.i(3, 0), p.i(4, 0)
    c, h, w = x.shape
    explicit = oh != 0 and ow != 0
    if not explicit:
        ow, oh = int(w * np.float32(ws)), int(h * np.float32(hs))
    if ow == w and oh == h:
        return x
    if rtype == 1:
        sx = w / ow if explicit else 1.0 / ws
        sy = h / oh if explicit else 1.0 / hs
        xs = np.minimum((np.arange(ow) * np.float32(sx)).astype(np.int64), w - 1)
        ys = np.minimum((np.arange(oh) * np.float32(sy)).astype(np.int64), h - 1)
        return x[:, ys][:, :, xs]
    if rtype == 2:
        def coeffs(n_in, n_out):
            scale = n_in / n_out
            f = ((np.arange(n_out) + 0.5) * scale - 0.5).astype(np.float32)
            s = np.floor(f).astype(np.int64)
            f = f - s
            f[s < 0] = 0
            s[s < 0] = 0
            hi = s >= n_in - 1
            s[hi] = n_in - 2
            f[hi] = 1
            if n_in == 1:
                s[:] = 0
                f[:] = 0
            return s, f.astype(np.float32)
        sx, fx = coeffs(w, ow)
        sy, fy = coeffs(h, oh)
        sx1 = np.minimum(sx + 1, w - 1)
        sy1 = np.minimum(sy + 1, h - 1)
        rows = x[:, :, sx] * (1 - fx) + x[:, :, sx1] * fx
        return (rows[:, sy] * (1 - fy)[:, None] + rows[:, sy1] * fy[:, None]).astype(np.float32)
    raise ValueError("interp %d" % rtype)


def reshape(x, p):
    w, h, d, c = p.i(0, -233), p.i(1, -233), p.i(11, -233), p.i(2, -233)
    names = "w" if h == -233 else "hw" if c == -233 else "chw" if d == -233 else "cdhw"
    want = {"w": w, "h": h, "d": d, "c": c}
    cur = dict(zip({1: "w", 2: "hw", 3: "chw", 4: "cdhw"}[x.ndim], x.shape))
    shape = []
    for nm in names:
        v = want[nm]
        shape.append(cur.get(nm, 1) if v == 0 else v)
    return x.reshape(shape)


PERM_CODES = {
    2: ["wh", "hw"],
    3: ["whc", "hwc", "wch", "cwh", "hcw", "chw"],
    4: ["whdc", "hwdc", "wdhc", "dwhc", "hdwc", "dhwc", "whcd", "hwcd", "wchd", "cwhd",
        "hcwd", "chwd", "wdch", "dwch", "wcdh", "cwdh", "dcwh", "cdwh", "hdcw", "dhcw",
        "hcdw", "chdw", "dchw", "cdhw"],
}


def permute(x, p):
    if x.ndim == 1:
        return x
    code = PERM_CODES[x.ndim][p.i(0, 0)]
    names = {2: "hw", 3: "chw", 4: "cdhw"}[x.ndim]
    # code lists the input axes that become output w, h, (d,) c; numpy wants outermost first
    return np.ascontiguousarray(np.transpose(x, [names.index(a) for a in reversed(code)]))


def layernorm(x, L):
    p = L.p
    size = p.i(0, 0)
    eps = p.f(1, 0.001)
    if x.shape[-1] != size:
        raise ValueError("layer norm over more than a row is not used here")
    x64 = x.astype(np.float64)
    mean = x64.mean(axis=-1, keepdims=True)
    var = ((x64 - mean) ** 2).mean(axis=-1, keepdims=True)
    y = (x64 - mean) / np.sqrt(var + eps)
    if p.i(2, 1):
        y = y * L.w[0] + L.w[1]
    return y.astype(np.float32)


def innerproduct(x, L):
    p = L.p
    n = p.i(0, 0)
    weight = L.w[0].reshape(n, -1).astype(np.float64)
    if x.ndim == 2 and x.shape[1] == weight.shape[1]:
        out = x.astype(np.float64) @ weight.T
    else:
        out = weight @ x.reshape(-1).astype(np.float64)
    if p.i(1, 0):
        out = out + L.w[1]
    return activation(out.astype(np.float32), p.i(9, 0), p.af(10))


def matmul(a, b, p):
    if p.i(0, 0):
        b = np.swapaxes(b, -1, -2)
    return np.matmul(a.astype(np.float64), b.astype(np.float64)).astype(np.float32)


def softmax(x, p):
    ax = p.i(0, 0)
    x64 = x.astype(np.float64)
    e = np.exp(x64 - x64.max(axis=ax, keepdims=True))
    return (e / e.sum(axis=ax, keepdims=True)).astype(np.float32)


def slice_layer(x, p, ntops):
    axis = p.i(1, 0)
    if axis < 0:
        axis += x.ndim
    slices = p.ai(0)
    ext = x.shape[axis]
    outs, start = [], 0
    for i in range(ntops):
        size = slices[i]
        if size == -233:
            size = (ext - start) // (ntops - i)
        sl = [slice(None)] * x.ndim
        sl[axis] = slice(start, start + size)
        outs.append(np.ascontiguousarray(x[tuple(sl)]))
        start += size
    return outs


def crop(x, p):
    starts, ends, axes = p.ai(9), p.ai(10), p.ai(11)
    axes = axes or list(range(x.ndim))
    sl = [slice(None)] * x.ndim
    for s, e, a in zip(starts, ends, axes):
        ext = x.shape[a]
        s = 0 if s == -233 else (ext + s if s < 0 else s)
        e = ext if e == -233 else (ext + e if e <= 0 else e)
        sl[a] = slice(s, min(ext, e))
    return np.ascontiguousarray(x[tuple(sl)])


class Net:
    def __init__(self, data):
        self.layers, self.blob_count, self.size = parse(data)
        consumed = set(b for L in self.layers for b in L.bottoms)
        produced = [t for L in self.layers for t in L.tops]
        self.input_indexes = [t for L in self.layers if L.type == "Input" for t in L.tops]
        self.output_indexes = sorted(t for t in produced if t not in consumed)

    def forward(self, x):
        blobs = {self.input_indexes[0]: np.asarray(x, np.float32)}
        for L in self.layers:
            if L.type == "Input":
                continue
            xs = [blobs[b] for b in L.bottoms]
            ys = self.run_layer(L, xs)
            for t, y in zip(L.tops, ys):
                blobs[t] = y
        return blobs[self.output_indexes[0]]

    def run_layer(self, L, xs):
        p = L.p
        t = L.type
        x = xs[0] if xs else None
        if t == "Convolution":
            return [convolution(x, L, 1)]
        if t == "ConvolutionDepthWise":
            return [convolution(x, L, p.i(7, 1))]
        if t == "Deconvolution":
            return [deconvolution(x, L)]
        if t == "ReLU":
            s = p.f(0, 0.0)
            return [np.where(x < 0, x * np.float32(s), x).astype(np.float32)]
        if t == "Sigmoid":
            return [sigmoid(x)]
        if t == "Swish":
            return [(x / (1 + np.exp(-x.astype(np.float64)))).astype(np.float32)]
        if t == "HardSwish":
            return [hardswish(x, p.f(0, 0.2), p.f(1, 0.5))]
        if t == "HardSigmoid":
            al, be = p.f(0, 0.2), p.f(1, 0.5)
            return [np.clip(x * np.float32(al) + np.float32(be), 0, 1).astype(np.float32)]
        if t == "Clip":
            return [np.clip(x, p.f(0, -FLT_MAX), p.f(1, FLT_MAX)).astype(np.float32)]
        if t == "BinaryOp":
            return [binaryop(L, xs)]
        if t == "Pooling":
            return [pooling(x, p)]
        if t == "Interp":
            return [interp(x, p)]
        if t == "Concat":
            ax = p.i(0, 0)
            return [np.concatenate(xs, axis=ax if ax >= 0 else ax + x.ndim)]
        if t == "Split":
            return [x] * len(L.tops)
        if t == "Slice":
            return slice_layer(x, p, len(L.tops))
        if t == "Crop":
            return [crop(x, p)]
        if t == "Reshape":
            return [reshape(x, p)]
        if t == "Permute":
            return [permute(x, p)]
        if t == "LayerNorm":
            return [layernorm(x, L)]
        if t == "InnerProduct":
            return [innerproduct(x, L)]
        if t == "MatMul":
            return [matmul(xs[0], xs[1], p)]
        if t == "Softmax":
            return [softmax(x, p)]
        if t == "MemoryData":
            return [L.w[0]]
        raise ValueError("layer %s" % t)
