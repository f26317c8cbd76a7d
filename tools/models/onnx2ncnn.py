"""Converts the PaddleOCR ONNX networks into ncnn layers.

The graph is evaluated on three input shapes (base, other spatial size, batch 2). What
does not depend on the input is folded; what depends only on its shape is shape
arithmetic whose result is known per run; the rest is data. For a data tensor, the
extent that doubles with the batch is the batch axis, which ncnn blobs do not have, and
the extents that change with the spatial size are dynamic (written as -1 in Reshape).
"""
import numpy as np

from ncnn_writer import Layer, RAW, TAGGED

CONST, SHAPE, DATA = "const", "shape", "data"

PERMUTE_CODES = {
    2: ["wh", "hw"],
    3: ["whc", "hwc", "wch", "cwh", "hcw", "chw"],
    4: ["whdc", "hwdc", "wdhc", "dwhc", "hdwc", "dhwc", "whcd", "hwcd", "wchd", "cwhd",
        "hcwd", "chwd", "wdch", "dwch", "wcdh", "cwdh", "dcwh", "cdwh", "hdcw", "dhcw",
        "hcdw", "chdw", "dchw", "cdhw"],
}
AXIS_NAMES = {1: "w", 2: "hw", 3: "chw", 4: "cdhw"}  # outermost first
RESHAPE_IDS = {"w": 0, "h": 1, "d": 11, "c": 2}

ACT_RELU, ACT_CLIP, ACT_SIGMOID, ACT_HARDSWISH = 1, 3, 4, 6


class ConvertError(Exception):
    pass


class TensorInfo:
    """Shape of a data tensor in ncnn terms: extents outermost first, which are dynamic."""

    def __init__(self, shapes):
        s0, s1, s2 = shapes
        if len(s0) == 0:
            raise ConvertError("scalar data tensor")
        batch = [i for i in range(len(s0)) if s0[i] == 1 and s2[i] == 2]
        if len(batch) != 1:
            raise ConvertError(f"no unique batch axis in {shapes}")
        self.onnx_rank = len(s0)
        self.batch = batch[0]
        keep = [i for i in range(len(s0)) if i != self.batch]
        self.dims = [int(s0[i]) for i in keep]
        self.dims_alt = [int(s1[i]) for i in keep]
        self.dynamic = [s0[i] != s1[i] for i in keep]
        if not 1 <= len(self.dims) <= 4:
            raise ConvertError(f"rank {len(self.dims)} has no ncnn blob")

    @property
    def rank(self):
        return len(self.dims)

    def axis(self, onnx_axis):
        a = onnx_axis + self.onnx_rank if onnx_axis < 0 else onnx_axis
        if a == self.batch:
            raise ConvertError("operation along the batch axis")
        return a - (1 if a > self.batch else 0)


class Converter:
    def __init__(self, graph, feeds, drop_final_softmax=False):
        self.g = graph
        self.runs = [graph.evaluate(f) for f in feeds]
        self.kind = {}
        for name in graph.consts:
            self.kind[name] = CONST
        for name in graph.inputs:
            self.kind[name] = DATA
        for n in graph.nodes:
            kinds = {self.kind[i] for i in n.inputs if i}
            k = DATA if DATA in kinds else (SHAPE if SHAPE in kinds else CONST)
            if n.op == "Shape":
                k = SHAPE
            for o in n.outputs:
                self.kind[o] = k
        self.nodes = [n for n in graph.nodes if self.kind[n.outputs[0]] == DATA]
        self.consumers = {}
        for n in self.nodes:
            for i in n.inputs:
                self.consumers.setdefault(i, []).append(n)
        self.producer = {o: n for n in self.nodes for o in n.outputs}
        self.info = {}
        self.alias = {}
        self.done = set()
        self.layers = []
        self.pre_affine = {}  # conv node id -> (scale, bias) applied to its input
        self.output = graph.outputs[0]
        if drop_final_softmax:
            last = self.producer[self.output]
            if last.op != "Softmax":
                raise ConvertError("the network does not end in a softmax")
            self.done.add(id(last))
            self.output = last.inputs[0]

    # -- helpers -----------------------------------------------------------------------
    def value(self, name, run=0):
        return self.runs[run][name]

    def is_const(self, name):
        return self.kind.get(name) == CONST

    def tinfo(self, name):
        if name not in self.info:
            self.info[name] = TensorInfo([self.runs[r][name].shape for r in range(3)])
        return self.info[name]

    def blob(self, name):
        while name in self.alias:
            name = self.alias[name]
        return name

    def single(self, name):
        """The only consumer of a tensor, or None (the network output counts as one)."""
        c = self.consumers.get(name, [])
        if len(c) != 1 or name == self.output:
            return None
        return c[0]

    def scalar(self, name):
        if not self.is_const(name):
            return None
        v = self.value(name)
        return float(v.reshape(-1)[0]) if v.size == 1 else None

    def const_operand(self, node):
        """For a binary node with one constant input: (data input, const value, const first)."""
        a, b = node.inputs
        if self.is_const(b) and not self.is_const(a):
            return a, self.value(b), False
        if self.is_const(a) and not self.is_const(b):
            return b, self.value(a), True
        return None

    def emit(self, type_name, bottoms, tops, params=None, weights=None):
        self.layers.append(Layer(type_name, [self.blob(b) for b in bottoms], tops, params, weights))

    # -- pattern matchers ---------------------------------------------------------------
    def match_hardswish(self, x):
        """x * clip(x + 3, 0, 6) / 6 -> the nodes and the output name."""
        cons = self.consumers.get(x, [])
        if len(cons) != 2 or x == self.output:
            return None
        add = next((c for c in cons if c.op == "Add"), None)
        mul = next((c for c in cons if c.op == "Mul"), None)
        if add is None or mul is None:
            return None
        co = self.const_operand(add)
        if co is None or co[1].size != 1 or float(co[1].reshape(-1)[0]) != 3.0:
            return None
        clip = self.single(add.outputs[0])
        if clip is None or clip.op != "Clip" or self.clip_range(clip) != (0.0, 6.0):
            return None
        if set(mul.inputs) != {x, clip.outputs[0]}:
            return None
        div = self.single(mul.outputs[0])
        if div is None or div.op != "Div" or div.inputs[0] != mul.outputs[0] or self.scalar(div.inputs[1]) != 6.0:
            return None
        return [add, clip, mul, div], div.outputs[0]

    def match_swish(self, x):
        """x * sigmoid(x), the sigmoid possibly reading x * 1."""
        cons = self.consumers.get(x, [])
        if len(cons) != 2 or x == self.output:
            return None
        nodes = []
        sig = next((c for c in cons if c.op == "Sigmoid"), None)
        if sig is None:
            one = next((c for c in cons if c.op == "Mul" and any(self.scalar(i) == 1.0 for i in c.inputs)), None)
            if one is None:
                return None
            sig = self.single(one.outputs[0])
            if sig is None or sig.op != "Sigmoid":
                return None
            nodes.append(one)
        mul = next((c for c in cons if c.op == "Mul" and set(c.inputs) == {x, sig.outputs[0]}), None)
        if mul is None or self.consumers.get(sig.outputs[0]) != [mul]:
            return None
        return nodes + [sig, mul], mul.outputs[0]

    def match_layernorm(self, mean_node):
        x = mean_node.inputs[0]
        info = self.tinfo(x)
        axes = mean_node.attrs.get("axes")
        if axes is None or len(axes) != 1 or info.axis(axes[0]) != info.rank - 1:
            return None
        sub = next((c for c in self.consumers.get(x, []) if c.op == "Sub" and c.inputs == [x, mean_node.outputs[0]]), None)
        if sub is None:
            return None
        d = sub.outputs[0]
        dc = self.consumers.get(d, [])
        pw = next((c for c in dc if c.op == "Pow" and self.scalar(c.inputs[1]) == 2.0), None)
        div = next((c for c in dc if c.op == "Div" and c.inputs[0] == d), None)
        if pw is None or div is None or len(dc) != 2:
            return None
        var = self.single(pw.outputs[0])
        if var is None or var.op != "ReduceMean" or var.attrs.get("axes") != axes:
            return None
        add = self.single(var.outputs[0])
        eps = self.scalar(add.inputs[1]) if add is not None and add.op == "Add" else None
        if eps is None:
            return None
        sq = self.single(add.outputs[0])
        if sq is None or sq.op != "Sqrt" or div.inputs[1] != sq.outputs[0]:
            return None
        nodes = [mean_node, sub, pw, var, add, sq, div]
        c = info.dims[-1]
        gamma, beta = np.ones(c, np.float32), np.zeros(c, np.float32)
        out = div.outputs[0]
        nxt = self.single(out)
        if nxt is not None and nxt.op == "Mul" and self.const_operand(nxt) is not None:
            gamma = np.broadcast_to(self.const_operand(nxt)[1].reshape(-1), (c,)).astype(np.float32)
            nodes.append(nxt)
            out = nxt.outputs[0]
            nxt = self.single(out)
        if nxt is not None and nxt.op == "Add" and self.const_operand(nxt) is not None:
            beta = np.broadcast_to(self.const_operand(nxt)[1].reshape(-1), (c,)).astype(np.float32)
            nodes.append(nxt)
            out = nxt.outputs[0]
        return nodes, out, x, float(eps), gamma, beta

    def clip_range(self, node):
        if len(node.inputs) >= 3:
            return float(self.value(node.inputs[1])), float(self.value(node.inputs[2]))
        return float(node.attrs.get("min", -3.4028234663852886e38)), float(node.attrs.get("max", 3.4028234663852886e38))

    # -- conversion ---------------------------------------------------------------------
    def run(self, input_blob):
        self.alias[self.g.inputs[0]] = input_blob
        for n in self.nodes:
            if id(n) in self.done:
                continue
            handler = getattr(self, "op_" + n.op, None)
            if handler is None:
                raise ConvertError(f"no conversion for {n.op}")
            handler(n)
        return self.blob(self.output)

    def absorb(self, nodes):
        for n in nodes:
            self.done.add(id(n))

    def fold_affine_chain(self, out, w, b, per_out):
        """Folds BatchNormalization and constant Mul/Add that follow a conv into its weights."""
        while True:
            nxt = self.single(out)
            if nxt is None:
                return out, w, b
            if nxt.op == "BatchNormalization" and all(self.is_const(i) for i in nxt.inputs[1:]):
                s, beta, m, v = (self.value(i).astype(np.float64) for i in nxt.inputs[1:])
                k = s / np.sqrt(v + nxt.attrs.get("epsilon", 1e-5))
                w, b = per_out(w, k), (b - m) * k + beta
            elif nxt.op in ("Mul", "Add") and self.const_operand(nxt) is not None:
                _, c, _ = self.const_operand(nxt)
                c = c.astype(np.float64).reshape(-1)
                if c.size not in (1, b.size):
                    return out, w, b
                if nxt.op == "Mul":
                    w, b = per_out(w, np.broadcast_to(c, b.shape)), b * c
                else:
                    b = b + c
            else:
                return out, w, b
            self.done.add(id(nxt))
            out = nxt.outputs[0]

    def fused_activation(self, out, allow_hardswish=True):
        """An activation that can ride on the conv: (output name, params)."""
        nxt = self.single(out)
        if nxt is not None and nxt.op == "Relu":
            self.done.add(id(nxt))
            return nxt.outputs[0], {9: ACT_RELU}
        if nxt is not None and nxt.op == "Sigmoid":
            self.done.add(id(nxt))
            return nxt.outputs[0], {9: ACT_SIGMOID}
        if nxt is not None and nxt.op == "Clip":
            self.done.add(id(nxt))
            return nxt.outputs[0], {9: ACT_CLIP, 10: list(self.clip_range(nxt))}
        hs = self.match_hardswish(out) if allow_hardswish else None
        if hs is not None:
            self.absorb(hs[0])
            return hs[1], {9: ACT_HARDSWISH, 10: [1.0 / 6.0, 0.5]}
        return out, {}

    def op_Conv(self, n):
        w = self.value(n.inputs[1]).astype(np.float64)
        oc, icg, kh, kw = w.shape
        b = self.value(n.inputs[2]).astype(np.float64) if len(n.inputs) > 2 and n.inputs[2] else np.zeros(oc)
        group = n.attrs.get("group", 1)
        pad_value = None
        if id(n) in self.pre_affine:
            s, t = self.pre_affine[id(n)]
            b = b + t * w.sum(axis=(1, 2, 3))
            w = w * s
            if any(n.attrs.get("pads", [0, 0, 0, 0])):
                pad_value = float(np.float32(-t / s))

        def per_out(w, k):
            return w * np.asarray(k).reshape(-1, 1, 1, 1)

        out, w, b = self.fold_affine_chain(n.outputs[0], w, b, per_out)
        out, act = self.fused_activation(out)
        dh, dw = n.attrs.get("dilations", [1, 1])
        sh, sw = n.attrs.get("strides", [1, 1])
        pt, pl, pb, pr = n.attrs.get("pads", [0, 0, 0, 0])
        if n.attrs.get("auto_pad", "NOTSET") not in ("NOTSET", "VALID"):
            raise ConvertError("auto_pad")
        params = {0: oc, 1: kw, 11: kh, 2: dw, 12: dh, 3: sw, 13: sh, 4: pl, 15: pr, 14: pt, 16: pb,
                  5: 1, 6: int(w.size)}
        params.update(act)
        if pad_value is not None and pad_value != 0.0:
            params[18] = pad_value
        kind = "Convolution"
        if group != 1:
            kind = "ConvolutionDepthWise"
            params[7] = group
        self.emit(kind, [n.inputs[0]], [out], params,
                  [(TAGGED, w.astype(np.float32)), (RAW, b.astype(np.float32))])

    def op_ConvTranspose(self, n):
        w = self.value(n.inputs[1]).astype(np.float64)  # [in, out, kh, kw]
        if n.attrs.get("group", 1) != 1 or any(n.attrs.get("output_padding", [0, 0])):
            raise ConvertError("ConvTranspose form")
        w = w.transpose(1, 0, 2, 3)
        oc, ic, kh, kw = w.shape
        b = self.value(n.inputs[2]).astype(np.float64) if len(n.inputs) > 2 and n.inputs[2] else np.zeros(oc)

        def per_out(w, k):
            return w * np.asarray(k).reshape(-1, 1, 1, 1)

        out, w, b = self.fold_affine_chain(n.outputs[0], w, b, per_out)
        out, act = self.fused_activation(out, allow_hardswish=False)
        dh, dw = n.attrs.get("dilations", [1, 1])
        sh, sw = n.attrs.get("strides", [1, 1])
        pt, pl, pb, pr = n.attrs.get("pads", [0, 0, 0, 0])
        params = {0: oc, 1: kw, 11: kh, 2: dw, 12: dh, 3: sw, 13: sh, 4: pl, 15: pr, 14: pt, 16: pb,
                  5: 1, 6: int(w.size)}
        params.update(act)
        self.emit("Deconvolution", [n.inputs[0]], [out], params,
                  [(TAGGED, w.astype(np.float32)), (RAW, b.astype(np.float32))])

    def op_MatMul(self, n):
        a, bname = n.inputs
        if self.is_const(bname):
            wt = self.value(bname).astype(np.float64)
            if wt.ndim != 2:
                raise ConvertError("MatMul with a constant of rank != 2")
            k, nout = wt.shape
            if self.tinfo(a).dims[-1] != k:
                raise ConvertError("MatMul shapes")
            bias = np.zeros(nout)
            out = n.outputs[0]
            nxt = self.single(out)
            if nxt is not None and nxt.op == "Add" and self.const_operand(nxt) is not None:
                c = self.const_operand(nxt)[1].reshape(-1)
                if c.size in (1, nout):
                    bias = bias + c
                    self.done.add(id(nxt))
                    out = nxt.outputs[0]
            if self.tinfo(a).rank != 2:
                raise ConvertError("dense layer on a blob of rank != 2")
            self.emit("InnerProduct", [a], [out], {0: nout, 1: 1, 2: int(wt.size)},
                      [(TAGGED, wt.T.astype(np.float32)), (RAW, bias.astype(np.float32))])
            return
        params = {}
        p = self.producer.get(bname)
        if (p is not None and p.op == "Transpose" and id(p) in self.done
                and self.consumers.get(bname) == [n]):
            bname = p.inputs[0]
            params[0] = 1
        ia, ib = self.tinfo(a), self.tinfo(bname)
        if ia.rank != ib.rank or ia.rank > 3:
            raise ConvertError("MatMul ranks")
        self.emit("MatMul", [a, bname], [n.outputs[0]], params)

    def op_Transpose(self, n):
        src = n.inputs[0]
        perm = n.attrs["perm"]
        # A transpose of the last two axes that only feeds a MatMul as B becomes transB.
        cons = self.consumers.get(n.outputs[0], [])
        if (len(cons) == 1 and cons[0].op == "MatMul" and cons[0].inputs[1] == n.outputs[0]
                and not self.is_const(cons[0].inputs[0]) and len(perm) >= 2
                and list(perm) == list(range(len(perm) - 2)) + [len(perm) - 1, len(perm) - 2]):
            self.done.add(id(n))
            return
        ii, io = self.tinfo(src), self.tinfo(n.outputs[0])
        srcs = [ii.axis(perm[j]) for j in range(len(perm)) if j != io.batch]
        self.permute(src, n.outputs[0], srcs, ii.rank)

    def permute(self, src, out, srcs, rank):
        if srcs == list(range(rank)):
            self.alias[out] = src
            return
        names = AXIS_NAMES[rank]
        code = "".join(names[s] for s in reversed(srcs))
        self.emit("Permute", [src], [out], {0: PERMUTE_CODES[rank].index(code)})

    def reshape(self, src, out):
        ii, io = self.tinfo(src), self.tinfo(out)
        if ii.dims == io.dims and ii.dynamic == io.dynamic:
            self.alias[out] = src
            return
        names = AXIS_NAMES[io.rank]
        in_names = AXIS_NAMES[ii.rank]
        params = {}
        dyn_left = []
        for k, name in enumerate(names):
            if not io.dynamic[k]:
                params[RESHAPE_IDS[name]] = io.dims[k]
                continue
            j = in_names.find(name)
            if j >= 0 and ii.dynamic[j] and ii.dims[j] == io.dims[k] and ii.dims_alt[j] == io.dims_alt[k]:
                params[RESHAPE_IDS[name]] = 0
            else:
                dyn_left.append(name)
        if len(dyn_left) > 1:
            raise ConvertError("reshape with several inferred extents")
        for name in dyn_left:
            params[RESHAPE_IDS[name]] = -1
        self.emit("Reshape", [src], [out], params)

    def op_Reshape(self, n):
        out = n.outputs[0]
        if len(self.runs[0][out].shape) == 5:
            return self.qkv_split(n)
        self.reshape(n.inputs[0], out)

    op_Squeeze = op_Reshape
    op_Unsqueeze = op_Reshape
    op_Flatten = op_Reshape

    def qkv_split(self, n):
        """[N,T,3*H*D] -> [N,T,3,H,D] -> transpose(2,0,3,1,4) -> three [N,H,T,D] slices.

        As ncnn blobs: [w=D,h=3H,c=T] permuted to [w=D,h=T,c=3H] and sliced along c.
        """
        out = n.outputs[0]
        shp = self.runs[0][out].shape
        _, t, three, heads, dim = shp
        tr = self.single(out)
        if three != 3 or tr is None or tr.op != "Transpose" or list(tr.attrs["perm"]) != [2, 0, 3, 1, 4]:
            raise ConvertError("unknown rank-5 pattern")
        parts = [None] * 3
        nodes = [tr]
        for sl in self.consumers.get(tr.outputs[0], []):
            st = self.slice_params(sl)
            if sl.op != "Slice" or st is None or st[2] != [0] or st[1][0] - st[0][0] != 1:
                raise ConvertError("unknown rank-5 slice")
            sq = self.single(sl.outputs[0])
            if sq is None or sq.op != "Squeeze":
                raise ConvertError("unknown rank-5 slice")
            parts[st[0][0]] = sq.outputs[0]
            nodes += [sl, sq]
        if any(p is None for p in parts):
            raise ConvertError("qkv slices missing")
        self.absorb(nodes)
        src = n.inputs[0]
        mid = out + "#qkv"
        self.emit("Reshape", [src], [mid], {0: dim, 1: 3 * heads, 2: -1})
        self.emit("Permute", [mid], [mid + "#t"], {0: PERMUTE_CODES[3].index("wch")})
        self.emit("Slice", [mid + "#t"], parts, {0: [heads, heads, heads], 1: 0})

    def slice_params(self, n):
        if "starts" in n.attrs:
            st, en = list(n.attrs["starts"]), list(n.attrs["ends"])
            ax = list(n.attrs.get("axes", range(len(st))))
        else:
            st = [int(v) for v in self.value(n.inputs[1])]
            en = [int(v) for v in self.value(n.inputs[2])]
            ax = [int(v) for v in self.value(n.inputs[3])] if len(n.inputs) > 3 else list(range(len(st)))
            if len(n.inputs) > 4 and any(int(v) != 1 for v in self.value(n.inputs[4])):
                return None
        return st, en, ax

    def op_Slice(self, n):
        st, en, ax = self.slice_params(n)
        info = self.tinfo(n.inputs[0])
        starts, ends, axes = [], [], []
        for s, e, a in zip(st, en, ax):
            k = info.axis(a)
            ext = info.dims[k]
            if info.dynamic[k] and (s < 0 or 0 < e < ext):
                raise ConvertError("slice of a dynamic extent")
            axes.append(k)
            starts.append(s)
            ends.append(-233 if e >= ext else e)
        self.emit("Crop", [n.inputs[0]], [n.outputs[0]], {9: starts, 10: ends, 11: axes})

    def op_Concat(self, n):
        info = self.tinfo(n.outputs[0])
        self.emit("Concat", n.inputs, [n.outputs[0]], {0: info.axis(n.attrs["axis"])})

    def op_Softmax(self, n):
        info = self.tinfo(n.inputs[0])
        if "axis" not in n.attrs:
            raise ConvertError("softmax without an axis")
        k = info.axis(n.attrs["axis"])
        if k != info.rank - 1:
            raise ConvertError("softmax not over the last axis")
        self.emit("Softmax", [n.inputs[0]], [n.outputs[0]], {0: k, 1: 1})

    def op_Relu(self, n):
        self.emit("ReLU", [n.inputs[0]], [n.outputs[0]])

    def op_Sigmoid(self, n):
        sw = self.match_swish(n.inputs[0])
        if sw is not None and n in sw[0]:
            self.absorb(sw[0])
            self.emit("Swish", [n.inputs[0]], [sw[1]])
            return
        self.emit("Sigmoid", [n.inputs[0]], [n.outputs[0]])

    def op_HardSigmoid(self, n):
        self.emit("HardSigmoid", [n.inputs[0]], [n.outputs[0]],
                  {0: float(n.attrs.get("alpha", 0.2)), 1: float(n.attrs.get("beta", 0.5))})

    def op_Clip(self, n):
        lo, hi = self.clip_range(n)
        self.emit("Clip", [n.inputs[0]], [n.outputs[0]], {0: lo, 1: hi})

    def op_GlobalAveragePool(self, n):
        self.emit("Pooling", [n.inputs[0]], [n.outputs[0]], {0: 1, 7: 1, 8: 1, 18: 1})

    def op_AveragePool(self, n):
        kh, kw = n.attrs["kernel_shape"]
        sh, sw = n.attrs.get("strides", [1, 1])
        if any(n.attrs.get("pads", [0, 0, 0, 0])) or n.attrs.get("ceil_mode", 0):
            raise ConvertError("AveragePool form")
        self.emit("Pooling", [n.inputs[0]], [n.outputs[0]], {0: 1, 1: kw, 11: kh, 2: sw, 12: sh, 5: 1})

    def op_Resize(self, n):
        scales = self.value(n.inputs[2]) if len(n.inputs) > 2 and n.inputs[2] else None
        if (scales is None or len(scales) != 4 or n.attrs.get("mode") != "nearest"
                or n.attrs.get("coordinate_transformation_mode") != "asymmetric"
                or n.attrs.get("nearest_mode") != "floor"):
            raise ConvertError("Resize form")
        self.emit("Interp", [n.inputs[0]], [n.outputs[0]], {0: 1, 1: float(scales[2]), 2: float(scales[3])})

    def op_ReduceMean(self, n):
        ln = self.match_layernorm(n)
        if ln is None:
            raise ConvertError("ReduceMean outside a layer norm")
        nodes, out, x, eps, gamma, beta = ln
        self.absorb(nodes)
        self.emit("LayerNorm", [x], [out], {0: int(gamma.size), 1: eps, 2: 1},
                  [(RAW, gamma), (RAW, beta)])

    def binary(self, n, op, rop):
        co = self.const_operand(n)
        if co is None:
            if self.is_const(n.inputs[0]):
                raise ConvertError("binary op on constants")
            ia, ib = self.tinfo(n.inputs[0]), self.tinfo(n.inputs[1])
            if ia.rank != ib.rank:
                raise ConvertError("binary op on blobs of different rank")
            self.emit("BinaryOp", n.inputs, [n.outputs[0]], {0: op})
            return
        x, c, first = co
        if c.size == 1:
            v = float(c.reshape(-1)[0])
            if (n.op == "Mul" and v == 1.0) or (n.op in ("Add", "Sub") and v == 0.0 and not first) or \
                    (n.op == "Div" and v == 1.0 and not first):
                self.alias[n.outputs[0]] = x
                return
            if self.fold_into_next_conv(n, x, v):
                return
            self.emit("BinaryOp", [x], [n.outputs[0]], {0: rop if first else op, 1: 1, 2: v})
            return
        info = self.tinfo(x)
        shp = [1] * info.rank
        cshape = (1,) * (info.onnx_rank - c.ndim) + c.shape
        for k in range(info.onnx_rank):
            if k == info.batch:
                if cshape[k] != 1:
                    raise ConvertError("constant along the batch axis")
                continue
            if cshape[k] != 1:
                ax = info.axis(k)
                if info.dynamic[ax]:
                    raise ConvertError("constant along a dynamic axis")
                shp[ax] = cshape[k]
        data = np.asarray(c, np.float32).reshape(shp)
        mem = n.outputs[0] + "#const"
        names = AXIS_NAMES[info.rank]
        params = {RESHAPE_IDS[nm]: int(shp[k]) for k, nm in enumerate(names)}
        self.emit("MemoryData", [], [mem], params, [(RAW, data)])
        bottoms = [mem, x] if first else [x, mem]
        self.emit("BinaryOp", bottoms, [n.outputs[0]], {0: op})

    def fold_into_next_conv(self, n, x, v):
        """A scalar affine (Mul, then maybe Add) in front of a conv goes into its weights."""
        if n.op not in ("Mul", "Add"):
            return False
        s, t = (v, 0.0) if n.op == "Mul" else (1.0, v)
        nodes = [n]
        out = n.outputs[0]
        nxt = self.single(out)
        if n.op == "Mul" and nxt is not None and nxt.op == "Add":
            other = [i for i in nxt.inputs if i != out]
            if len(other) == 1 and self.scalar(other[0]) is not None:
                t = self.scalar(other[0])
                nodes.append(nxt)
                out = nxt.outputs[0]
                nxt = self.single(out)
        if nxt is None or nxt.op != "Conv" or nxt.inputs[0] != out:
            return False
        # A padded conv pads with the value the affine maps to zero.
        if any(nxt.attrs.get("pads", [0, 0, 0, 0])) and s == 0.0:
            return False
        if id(nxt) in self.pre_affine:
            return False
        self.pre_affine[id(nxt)] = (s, t)
        self.absorb(nodes)
        self.alias[out] = x
        return True

    def op_Add(self, n):
        if self.match_hardswish(n.inputs[0]) is not None and not self.is_const(n.inputs[0]):
            nodes, out = self.match_hardswish(n.inputs[0])
            if n in nodes:
                self.absorb(nodes)
                self.emit("HardSwish", [n.inputs[0]], [out], {0: 1.0 / 6.0, 1: 0.5})
                return
        self.binary(n, 0, 0)

    def op_Sub(self, n):
        self.binary(n, 1, 7)

    def op_Mul(self, n):
        for x in n.inputs:
            if self.is_const(x):
                continue
            sw = self.match_swish(x)
            if sw is not None and n in sw[0]:
                self.absorb(sw[0])
                self.emit("Swish", [x], [sw[1]])
                return
        self.binary(n, 2, 2)

    def op_Div(self, n):
        self.binary(n, 3, 8)
