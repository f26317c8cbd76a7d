"""ONNX graph loading and a small numpy evaluator.

The converter evaluates the original graph on a few input shapes to learn which
tensors are constants, which are shape arithmetic and which extents of the data
tensors follow the input size or the batch.
"""
import numpy as np
import onnx
from onnx import numpy_helper


class Node:
    def __init__(self, op, inputs, outputs, attrs, name=""):
        self.op = op
        self.inputs = list(inputs)
        self.outputs = list(outputs)
        self.attrs = dict(attrs)
        self.name = name

    def __repr__(self):
        return f"{self.op}({self.inputs} -> {self.outputs})"


class Graph:
    def __init__(self, path):
        model = onnx.load(path)
        g = model.graph
        self.consts = {t.name: numpy_helper.to_array(t) for t in g.initializer}
        self.nodes = []
        for n in g.node:
            attrs = {a.name: onnx.helper.get_attribute_value(a) for a in n.attribute}
            if n.op_type == "Constant":
                self.consts[n.output[0]] = numpy_helper.to_array(attrs["value"])
                continue
            for k, v in list(attrs.items()):
                if isinstance(v, bytes):
                    attrs[k] = v.decode()
            self.nodes.append(Node(n.op_type, n.input, n.output, attrs, n.name))
        self.inputs = [i.name for i in g.input if i.name not in self.consts]
        self.outputs = [o.name for o in g.output]

    def evaluate(self, feeds):
        values = dict(self.consts)
        values.update(feeds)
        for n in self.nodes:
            args = [values[i] if i else None for i in n.inputs]
            outs = run_op(n.op, args, n.attrs)
            for name, v in zip(n.outputs, outs):
                values[name] = v
        return values


def _pads2d(attrs, nd=2):
    p = attrs.get("pads", [0] * (2 * nd))
    return p[:nd], p[nd:]


def conv2d(x, w, b, attrs):
    n, c, h, wd = x.shape
    oc, icg, kh, kw = w.shape
    group = attrs.get("group", 1)
    sh, sw = attrs.get("strides", [1, 1])
    dh, dw = attrs.get("dilations", [1, 1])
    (pt, pl), (pb, pr) = _pads2d(attrs)
    xp = np.pad(x, ((0, 0), (0, 0), (pt, pb), (pl, pr)))
    oh = (h + pt + pb - (dh * (kh - 1) + 1)) // sh + 1
    ow = (wd + pl + pr - (dw * (kw - 1) + 1)) // sw + 1
    cols = np.empty((n, c, kh, kw, oh, ow), dtype=np.float64)
    for i in range(kh):
        for j in range(kw):
            cols[:, :, i, j] = xp[:, :, i * dh:i * dh + sh * (oh - 1) + 1:sh,
                                  j * dw:j * dw + sw * (ow - 1) + 1:sw]
    ocg = oc // group
    out = np.empty((n, oc, oh, ow), dtype=np.float64)
    for g in range(group):
        cg = cols[:, g * icg:(g + 1) * icg]
        wg = w[g * ocg:(g + 1) * ocg].astype(np.float64)
        out[:, g * ocg:(g + 1) * ocg] = np.einsum("ncijhw,ocij->nohw", cg, wg, optimize=True)
    if b is not None:
        out += b.reshape(1, -1, 1, 1)
    return out.astype(np.float32)


def conv_transpose2d(x, w, b, attrs):
    n, c, h, wd = x.shape
    group = attrs.get("group", 1)
    assert group == 1
    ic, oc, kh, kw = w.shape
    sh, sw = attrs.get("strides", [1, 1])
    dh, dw = attrs.get("dilations", [1, 1])
    (pt, pl), (pb, pr) = _pads2d(attrs)
    oph, opw = attrs.get("output_padding", [0, 0])
    fh = (h - 1) * sh + dh * (kh - 1) + 1 + oph
    fw = (wd - 1) * sw + dw * (kw - 1) + 1 + opw
    out = np.zeros((n, oc, fh, fw), dtype=np.float64)
    for i in range(kh):
        for j in range(kw):
            contrib = np.einsum("nchw,co->nohw", x.astype(np.float64), w[:, :, i, j].astype(np.float64))
            out[:, :, i * dh:i * dh + sh * (h - 1) + 1:sh, j * dw:j * dw + sw * (wd - 1) + 1:sw] += contrib
    out = out[:, :, pt:fh - pb, pl:fw - pr]
    if b is not None:
        out += b.reshape(1, -1, 1, 1)
    return out.astype(np.float32)


def resize_nearest(x, scales, attrs):
    assert attrs.get("mode", "nearest") == "nearest"
    assert attrs.get("coordinate_transformation_mode", "half_pixel") == "asymmetric"
    assert attrs.get("nearest_mode", "round_prefer_floor") == "floor"
    n, c, h, w = x.shape
    oh, ow = int(h * scales[2]), int(w * scales[3])
    ys = np.minimum(np.floor(np.arange(oh) / scales[2]).astype(int), h - 1)
    xs = np.minimum(np.floor(np.arange(ow) / scales[3]).astype(int), w - 1)
    return x[:, :, ys][:, :, :, xs]


def _slice(x, starts, ends, axes, steps=None):
    sl = [slice(None)] * x.ndim
    for k, a in enumerate(axes):
        st = 1 if steps is None else int(steps[k])
        sl[a] = slice(int(starts[k]), int(ends[k]), st)
    return x[tuple(sl)]


def run_op(op, a, at):
    f32 = np.float32
    if op == "Conv":
        return [conv2d(a[0], a[1], a[2] if len(a) > 2 else None, at)]
    if op == "ConvTranspose":
        return [conv_transpose2d(a[0], a[1], a[2] if len(a) > 2 else None, at)]
    if op == "BatchNormalization":
        x, s, b, m, v = a
        eps = at.get("epsilon", 1e-5)
        sh = (1, -1) + (1,) * (x.ndim - 2)
        return [((x - m.reshape(sh)) / np.sqrt(v.reshape(sh) + eps) * s.reshape(sh) + b.reshape(sh)).astype(f32)]
    if op in ("Add", "Sub", "Mul", "Div", "Pow"):
        fn = {"Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.divide, "Pow": np.power}[op]
        x, y = a
        r = fn(x, y)
        if x.dtype.kind in "iu" and y.dtype.kind in "iu" and op == "Div":
            r = np.floor_divide(x, y)
        return [r.astype(np.result_type(x, y)) if r.dtype != np.result_type(x, y) else r]
    if op == "Sqrt":
        return [np.sqrt(a[0])]
    if op == "Relu":
        return [np.maximum(a[0], 0).astype(a[0].dtype)]
    if op == "Sigmoid":
        return [(1 / (1 + np.exp(-a[0]))).astype(f32)]
    if op == "HardSigmoid":
        al, be = at.get("alpha", 0.2), at.get("beta", 0.5)
        return [np.clip(a[0] * al + be, 0, 1).astype(f32)]
    if op == "Clip":
        lo = at.get("min", -np.inf) if len(a) < 2 or a[1] is None else a[1]
        hi = at.get("max", np.inf) if len(a) < 3 or a[2] is None else a[2]
        return [np.clip(a[0], lo, hi).astype(a[0].dtype)]
    if op == "GlobalAveragePool":
        return [a[0].mean(axis=(2, 3), keepdims=True, dtype=np.float64).astype(f32)]
    if op == "AveragePool":
        x = a[0]
        kh, kw = at["kernel_shape"]
        sh, sw = at.get("strides", [1, 1])
        assert not any(at.get("pads", [0, 0, 0, 0])) and not at.get("ceil_mode", 0)
        n, c, h, w = x.shape
        oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
        out = np.zeros((n, c, oh, ow), np.float64)
        for i in range(kh):
            for j in range(kw):
                out += x[:, :, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
        return [(out / (kh * kw)).astype(f32)]
    if op == "Resize":
        return [resize_nearest(a[0], a[2], at)]
    if op == "Concat":
        return [np.concatenate(a, axis=at["axis"])]
    if op == "Shape":
        return [np.array(a[0].shape, dtype=np.int64)]
    if op == "Gather":
        return [np.take(a[0], a[1], axis=at.get("axis", 0))]
    if op == "Cast":
        to = at["to"]
        dt = {1: np.float32, 6: np.int32, 7: np.int64, 9: np.bool_, 11: np.float64}[to]
        return [np.asarray(a[0]).astype(dt)]
    if op == "Slice":
        if "starts" in at:
            axes = at.get("axes", list(range(len(at["starts"]))))
            return [_slice(a[0], at["starts"], at["ends"], axes)]
        axes = a[3] if len(a) > 3 and a[3] is not None else list(range(len(a[1])))
        steps = a[4] if len(a) > 4 and a[4] is not None else None
        return [_slice(a[0], a[1], a[2], [int(v) for v in axes], steps)]
    if op == "Reshape":
        shape = [int(v) for v in a[1]]
        shape = [a[0].shape[i] if s == 0 else s for i, s in enumerate(shape)]
        return [a[0].reshape(shape)]
    if op == "Transpose":
        return [np.transpose(a[0], at.get("perm"))]
    if op == "Squeeze":
        axes = at.get("axes") if "axes" in at else (a[1].tolist() if len(a) > 1 else None)
        return [np.squeeze(a[0], axis=tuple(axes) if axes is not None else None)]
    if op == "Unsqueeze":
        axes = at.get("axes") if "axes" in at else a[1].tolist()
        x = a[0]
        for ax in sorted(axes):
            x = np.expand_dims(x, ax)
        return [x]
    if op == "ReduceMean":
        axes = tuple(at.get("axes", range(a[0].ndim)))
        return [a[0].mean(axis=axes, keepdims=bool(at.get("keepdims", 1)), dtype=np.float64).astype(f32)]
    if op == "MatMul":
        return [np.matmul(a[0].astype(np.float64), a[1].astype(np.float64)).astype(f32)]
    if op == "Softmax":
        ax = at.get("axis", -1)
        x = a[0].astype(np.float64)
        e = np.exp(x - x.max(axis=ax, keepdims=True))
        return [(e / e.sum(axis=ax, keepdims=True)).astype(f32)]
    raise NotImplementedError(op)
