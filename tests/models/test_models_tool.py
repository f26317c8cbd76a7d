"""Tests of tools/models: key header, scrambling, stream encoding, key lists, conversion."""
import os
import struct
import sys
import tempfile
import unittest

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools/models"))

import convert  # noqa: E402
import ncnn_ref  # noqa: E402
from ncnn_writer import Layer, insert_splits, serialize  # noqa: E402
from onnx2ncnn import Converter  # noqa: E402
from onnx_graph import Graph  # noqa: E402

HEADER = os.path.join(ROOT, "src/logic/ocr/model_key.h")


def words(data):
    return list(struct.unpack("<%di" % (len(data) // 4), data))


class KeyHeaderTest(unittest.TestCase):
    def write(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".h", delete=False)
        f.write(text)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_program_header(self):
        perm, key = convert.read_key_header(HEADER)
        self.assertEqual(sorted(perm), list(range(256)))
        self.assertEqual(len(key), 20)
        self.assertNotEqual(convert.scramble_byte(perm, key), 0)

    def test_malformed_headers_are_refused(self):
        good_perm = ", ".join(str(v) for v in range(256))
        good_key = ", ".join(["7"] * 20)
        cases = [
            ("no key", f"inline constexpr unsigned char kReaderPermutation[256] = {{{good_perm}}};"),
            ("repeated value", "inline constexpr unsigned char kReaderPermutation[256] = {%s};\n"
             "inline constexpr unsigned kModelKey[20] = {%s};" % (", ".join(["1"] * 256), good_key)),
            ("short key", "inline constexpr unsigned char kReaderPermutation[256] = {%s};\n"
             "inline constexpr unsigned kModelKey[20] = {1, 2};" % good_perm),
            ("key value 256", "inline constexpr unsigned char kReaderPermutation[256] = {%s};\n"
             "inline constexpr unsigned kModelKey[20] = {%s};" % (good_perm, ", ".join(["256"] * 20))),
        ]
        for name, text in cases:
            with self.subTest(name):
                with self.assertRaises(SystemExit):
                    convert.read_key_header(self.write(text))

    def test_comments_and_hex_values(self):
        text = ("// kModelKey[20] = {9};\ninline constexpr unsigned char kReaderPermutation[256] = {\n"
                + ",\n".join("0x%02X" % v for v in reversed(range(256))) + "};\n"
                "inline constexpr unsigned kModelKey[20] = {" + ", ".join(["0x10"] * 19 + ["3"]) + "};\n")
        perm, key = convert.read_key_header(self.write(text))
        self.assertEqual(perm[0], 255)
        self.assertEqual(key, [16] * 19 + [3])


class ScrambleTest(unittest.TestCase):
    def test_matches_the_readers_procedure(self):
        perm, key = convert.read_key_header(HEADER)
        data = bytes(range(256)) * 3
        # The reader: positions of the key values in the table, each XORed in turn.
        table_index = {v: i for i, v in enumerate(perm)}
        mapped = [table_index[k] for k in key]
        expect = bytearray(data)
        for i in range(len(expect)):
            for m in mapped:
                expect[i] ^= m & 0xFF
        xor = convert.scramble_byte(perm, key)
        self.assertEqual(convert.scramble(data, xor), bytes(expect))
        self.assertEqual(convert.scramble(convert.scramble(data, xor), xor), data)


class StreamTest(unittest.TestCase):
    def test_three_layer_example(self):
        layers = [
            Layer("Input", [], ["data"], {0: 4, 1: 4, 2: 1}),
            Layer("InnerProduct", ["data"], ["fc"], {0: 10, 1: 1, 2: 80}),
            Layer("Softmax", ["fc"], ["prob"], {0: 0}),
        ]
        param, weights, index = serialize(layers)
        self.assertEqual(words(param), [
            7767517, 3, 3,
            16, 0, 1, 0, 0, 4, 1, 4, 2, 1, -233,
            15, 1, 1, 0, 1, 0, 10, 1, 1, 2, 80, -233,
            32, 1, 1, 1, 2, 0, 0, -233])
        self.assertEqual(weights, b"")
        self.assertEqual(index, {"data": 0, "fc": 1, "prob": 2})

    def test_float_array_and_weights(self):
        layers = [Layer("Input", [], ["a"]), Layer("Convolution", ["a"], ["b"], {10: [0.0, 6.0]},
                        [("F", np.array([1.5, 1e-45], np.float32)), ("R", np.array([2.0], np.float32))])]
        param, weights, _ = serialize(layers)
        w = words(param)
        self.assertEqual(w[-5:], [-23310, 2, 0, 0x40C00000, -233])
        # Tagged blob: a zero tag word, then float32; denormals become zero; raw blob: no tag.
        self.assertEqual(weights, struct.pack("<Ifff", 0, 1.5, 0.0, 2.0))

    def test_splits_give_each_reader_its_own_blob(self):
        layers = insert_splits([
            Layer("Input", [], ["x"]),
            Layer("ReLU", ["x"], ["a"]),
            Layer("Sigmoid", ["x"], ["b"]),
            Layer("Concat", ["a", "b", "x"], ["y"]),
        ])
        self.assertEqual([L.type for L in layers], ["Input", "Split", "ReLU", "Sigmoid", "Concat"])
        split = layers[1]
        self.assertEqual(split.bottoms, ["x"])
        self.assertEqual(len(split.tops), 3)
        readers = [layers[2].bottoms[0], layers[3].bottoms[0], layers[4].bottoms[2]]
        self.assertEqual(sorted(readers), sorted(split.tops))
        self.assertEqual(layers[4].bottoms[:2], ["a", "b"])


class KeyListTest(unittest.TestCase):
    def keys_of(self, raw):
        with tempfile.NamedTemporaryFile("wb", delete=False) as f:
            f.write(raw)
        self.addCleanup(os.unlink, f.name)
        return convert.read_keys(f.name)

    def test_reading(self):
        cases = [
            (b"a\nb\n", ["a", "b"]),
            (b"a\nb", ["a", "b"]),
            (b"a\r\nb\r\n", ["a", "b"]),
            (b"a\n\nb\n", ["a", "", "b"]),
            (b" \n", [" "]),
        ]
        for raw, expect in cases:
            with self.subTest(raw=raw):
                self.assertEqual(self.keys_of(raw), expect)

    def test_class_plans(self):
        keys = ["a", "é", "中", "×", "«", "Z"]
        cases = [
            ("all", list(range(8)), keys + [" "]),
            ("space_first", [0, 7, 1, 2, 3, 4, 5, 6], [" "] + keys),
            ("latin", [0, 1, 2, 5, 6, 7], ["a", "é", "«", "Z", " "]),
        ]
        for selection, order, class_keys in cases:
            with self.subTest(selection):
                got_order, got_keys = convert.class_plan(keys, selection)
                self.assertEqual(got_order, order)
                self.assertEqual(got_keys, class_keys)
                # Every class from 1 up is some line k-1, and a line past them is never produced.
                lines = self.keys_of(convert.keys_text(got_keys).encode())
                self.assertEqual(len(lines), len(order))
                self.assertEqual(lines[:-1], class_keys)


def const(name, arr):
    return numpy_helper.from_array(np.asarray(arr, np.float32), name)


class ConverterTest(unittest.TestCase):
    """Small graphs in the forms the PaddleOCR networks use, converted and run by the
    reference interpreter against the ONNX evaluator."""

    def check(self, nodes, inits, in_shape, feeds, prefix_out="x", drop_softmax=False, tol=1e-5):
        graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, in_shape)],
                                  [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)], inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
        with tempfile.NamedTemporaryFile(suffix=".onnx", delete=False) as f:
            f.write(model.SerializeToString())
        self.addCleanup(os.unlink, f.name)
        g = Graph(f.name)
        c = Converter(g, [{"x": v} for v in feeds], drop_final_softmax=drop_softmax)
        layers = [Layer("Input", [], ["in"])]
        c.run("in")
        layers = insert_splits(layers + c.layers)
        param, weights, _ = serialize(layers)
        net = ncnn_ref.Net(param + weights)
        for x in feeds[:2]:
            want = g.evaluate({"x": x})[c.output][0]
            got = net.forward(x[0])
            self.assertEqual(got.shape, want.shape)
            np.testing.assert_allclose(got, want, atol=tol, rtol=tol)
        return layers

    def test_conv_chain_folds(self):
        rng = np.random.default_rng(1)
        inits = [
            const("w1", rng.standard_normal((8, 3, 3, 3))), const("s", rng.uniform(0.5, 1.5, 8)),
            const("b", rng.standard_normal(8)), const("m", rng.standard_normal(8)),
            const("v", rng.uniform(0.5, 2, 8)), const("a", [1.7]), const("c", [0.3]),
            const("three", 3.0), const("zero", 0.0), const("six", 6.0),
            const("a2", [0.8]), const("c2", [-0.2]), const("w2", rng.standard_normal((4, 8, 1, 1))),
            const("b2", rng.standard_normal(4)),
        ]
        nodes = [
            helper.make_node("Conv", ["x", "w1"], ["c1"], kernel_shape=[3, 3], pads=[1, 1, 1, 1], strides=[2, 2]),
            helper.make_node("BatchNormalization", ["c1", "s", "b", "m", "v"], ["bn"], epsilon=1e-5),
            helper.make_node("Mul", ["a", "bn"], ["m1"]),
            helper.make_node("Add", ["m1", "c"], ["h"]),
            helper.make_node("Add", ["h", "three"], ["h3"]),
            helper.make_node("Clip", ["h3", "zero", "six"], ["hc"]),
            helper.make_node("Mul", ["h", "hc"], ["hm"]),
            helper.make_node("Div", ["hm", "six"], ["hs"]),
            helper.make_node("Mul", ["a2", "hs"], ["m2"]),
            helper.make_node("Add", ["m2", "c2"], ["q"]),
            helper.make_node("Conv", ["q", "w2", "b2"], ["y"], kernel_shape=[1, 1]),
        ]
        feeds = [rng.standard_normal(s).astype(np.float32) for s in ((1, 3, 16, 24), (1, 3, 32, 40), (2, 3, 16, 24))]
        layers = self.check(nodes, inits, [None, 3, None, None], feeds)
        # BatchNorm, both affines and the hard-swish fold into the two convolutions.
        self.assertEqual([L.type for L in layers], ["Input", "Convolution", "Convolution"])

    def test_attention_block(self):
        rng = np.random.default_rng(2)
        c, heads = 12, 2
        dim = c // heads
        inits = [
            const("wqkv", rng.standard_normal((c, 3 * c)) * 0.3), const("bqkv", rng.standard_normal(3 * c)),
            const("scale", dim ** -0.5), const("wo", rng.standard_normal((c, c)) * 0.3),
            const("g", rng.uniform(0.5, 1.5, c)), const("be", rng.standard_normal(c)),
            const("two", 2.0), const("eps", 1e-5), const("neg1", np.array([-1], np.int64)),
            numpy_helper.from_array(np.array([0, -1, 3, heads, dim], np.int64), "s5"),
            numpy_helper.from_array(np.array([0, -1, c], np.int64), "s3"),
            numpy_helper.from_array(np.array([0], np.int64), "zero1"),
            numpy_helper.from_array(np.array([2], np.int64), "two1"),
        ]
        nodes = [
            helper.make_node("Shape", ["x"], ["shp"]),
            helper.make_node("Slice", ["shp", "zero1", "two1", "zero1"], ["nc"]),
            helper.make_node("Concat", ["nc", "neg1"], ["flat"], axis=0),
            helper.make_node("Reshape", ["x", "flat"], ["xf"]),
            helper.make_node("Transpose", ["xf"], ["t"], perm=[0, 2, 1]),
            helper.make_node("ReduceMean", ["t"], ["mu"], axes=[-1]),
            helper.make_node("Sub", ["t", "mu"], ["d"]),
            helper.make_node("Pow", ["d", "two"], ["d2"]),
            helper.make_node("ReduceMean", ["d2"], ["var"], axes=[-1]),
            helper.make_node("Add", ["var", "eps"], ["ve"]),
            helper.make_node("Sqrt", ["ve"], ["sd"]),
            helper.make_node("Div", ["d", "sd"], ["n"]),
            helper.make_node("Mul", ["n", "g"], ["ng"]),
            helper.make_node("Add", ["ng", "be"], ["ln"]),
            helper.make_node("MatMul", ["ln", "wqkv"], ["qkv0"]),
            helper.make_node("Add", ["qkv0", "bqkv"], ["qkv"]),
            helper.make_node("Reshape", ["qkv", "s5"], ["r5"]),
            helper.make_node("Transpose", ["r5"], ["p5"], perm=[2, 0, 3, 1, 4]),
        ]
        for i, nm in enumerate("qkv"):
            inits += [numpy_helper.from_array(np.array([v], np.int64), f"{nm}{k}")
                      for k, v in (("start", i), ("end", i + 1), ("axis", 0))]
            nodes += [helper.make_node("Slice", ["p5", nm + "start", nm + "end", nm + "axis"], [nm + "slice"]),
                      helper.make_node("Squeeze", [nm + "slice"], [nm + "h"], axes=[0])]
        nodes += [
            helper.make_node("Mul", ["qh", "scale"], ["qscaled"]),
            helper.make_node("Transpose", ["kh"], ["kt"], perm=[0, 1, 3, 2]),
            helper.make_node("MatMul", ["qscaled", "kt"], ["att"]),
            helper.make_node("Softmax", ["att"], ["attp"], axis=3),
            helper.make_node("MatMul", ["attp", "vh"], ["o"]),
            helper.make_node("Transpose", ["o"], ["ot"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", ["ot", "s3"], ["o3"]),
            helper.make_node("MatMul", ["o3", "wo"], ["y0"]),
            helper.make_node("Add", ["y0", "t"], ["y1"]),
            helper.make_node("Softmax", ["y1"], ["y"], axis=2),
        ]
        feeds = [rng.standard_normal(s).astype(np.float32) for s in ((1, c, 1, 10), (1, c, 1, 17), (2, c, 1, 10))]
        layers = self.check(nodes, inits, [None, c, 1, None], feeds, drop_softmax=True, tol=1e-4)
        types = [L.type for L in layers]
        self.assertIn("LayerNorm", types)
        self.assertEqual(types.count("MatMul"), 2)
        self.assertEqual(types.count("Softmax"), 1)


if __name__ == "__main__":
    unittest.main()
