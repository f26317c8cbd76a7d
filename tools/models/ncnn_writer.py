"""The ncnn binary parameter stream and weight file, written from a layer list."""
import struct

import numpy as np

LAYER_TYPES = {
    "BatchNorm": 2, "Concat": 5, "Convolution": 6, "Crop": 7, "Deconvolution": 8,
    "InnerProduct": 15, "Input": 16, "MemoryData": 19, "Pooling": 21, "ReLU": 26,
    "Reshape": 27, "Sigmoid": 30, "Slice": 31, "Softmax": 32, "Split": 33, "BinaryOp": 40,
    "ConvolutionDepthWise": 42, "Permute": 47, "Interp": 50, "Clip": 54, "HardSigmoid": 65,
    "HardSwish": 67, "Swish": 73, "LayerNorm": 76, "MatMul": 87,
}
TYPE_NAMES = {v: k for k, v in LAYER_TYPES.items()}

MAGIC = 7767517
END_OF_PARAMS = -233
ARRAY_BASE = -23300

# Weight blobs: a tagged blob starts with a zero word, meaning plain float32 data follows.
TAGGED = "F"
RAW = "R"


class Layer:
    def __init__(self, type_name, bottoms, tops, params=None, weights=None):
        assert type_name in LAYER_TYPES, type_name
        self.type = type_name
        self.bottoms = list(bottoms)
        self.tops = list(tops)
        self.params = dict(params or {})
        self.weights = list(weights or [])  # (TAGGED|RAW, float32 array)

    def __repr__(self):
        return f"{self.type} {self.bottoms} -> {self.tops} {self.params}"


def _word(v):
    if isinstance(v, (bool, int, np.integer)):
        return struct.pack("<i", int(v))
    return struct.pack("<f", float(v))


def insert_splits(layers):
    """ncnn records one consumer per blob: give every extra reader its own Split output."""
    readers = {}
    for layer in layers:
        for b in layer.bottoms:
            readers[b] = readers.get(b, 0) + 1
    out = []
    pending = {}
    for layer in layers:
        bottoms = []
        for b in layer.bottoms:
            if readers[b] > 1:
                bottoms.append(pending[b].pop(0))
            else:
                bottoms.append(b)
        layer.bottoms = bottoms
        out.append(layer)
        for t in layer.tops:
            n = readers.get(t, 0)
            if n > 1:
                names = [f"{t}#split{i}" for i in range(n)]
                out.append(Layer("Split", [t], names))
                pending[t] = names
    return out


def serialize(layers):
    """Returns (param_bytes, weight_bytes, blob_index) for a topologically ordered layer list."""
    blob_index = {}
    for layer in layers:
        for t in layer.tops:
            assert t not in blob_index, f"blob {t} produced twice"
            blob_index[t] = len(blob_index)
    p = bytearray()
    p += struct.pack("<iii", MAGIC, len(layers), len(blob_index))
    for layer in layers:
        p += struct.pack("<iii", LAYER_TYPES[layer.type], len(layer.bottoms), len(layer.tops))
        for b in layer.bottoms:
            p += struct.pack("<i", blob_index[b])
        for t in layer.tops:
            p += struct.pack("<i", blob_index[t])
        for pid in sorted(layer.params):
            v = layer.params[pid]
            if isinstance(v, (list, tuple)):
                p += struct.pack("<ii", ARRAY_BASE - pid, len(v))
                for e in v:
                    p += _word(e)
            else:
                p += struct.pack("<i", pid) + _word(v)
        p += struct.pack("<i", END_OF_PARAMS)
    w = bytearray()
    for layer in layers:
        for kind, arr in layer.weights:
            data = np.ascontiguousarray(arr, dtype="<f4")
            # ncnn's own writers flush denormals to zero.
            data = np.where(np.abs(data) < np.finfo(np.float32).tiny, np.float32(0), data).astype("<f4")
            if kind == TAGGED:
                w += struct.pack("<I", 0)
            w += data.tobytes()
    return bytes(p), bytes(w), blob_index
