/*
 * Runs layers that rearrange or select elements without computing on them, and compares the
 * outputs exactly. Each ShapeCase gives the inputs plus the shape and dense values of each output,
 * and runShapeCases feeds it to runLayer. Inputs are often filled by iota, so that a value tells
 * the position it came from. Permute derives its expected values from index arithmetic instead.
 * Extents are written innermost first, whereas axis parameters count from the outermost.
 */
#include <gtest/gtest.h>

#include "layer_test_util.h"
#include "test_util.h"

using ncnn::Mat;
using ncnn::ParamDict;
using namespace ncnn_test;

namespace {

// Type ids for runLayer, which must match the library's numbering.
enum
{
    kConcat = 5,
    kCrop = 7,
    kFlatten = 14,
    kReshape = 27,
    kSlice = 31,
    kSqueeze = 44,
    kExpandDims = 45,
    kPermute = 47,
};

// Each value equals its dense index, with w running fastest, so a misplaced element names its
// source.
std::vector<float> iota(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; i++)
        v[i] = (float)i;
    return v;
}

// shapes and want run in parallel, one entry per output, and the length of shapes is also the
// number of outputs requested from the layer.
struct ShapeCase
{
    const char* name;
    int type;
    ParamDict pd;
    std::vector<Mat> inputs;
    std::vector<std::vector<int>> shapes;
    std::vector<std::vector<float>> want;
};

// Values are compared without a tolerance because these layers only move floats. The size check
// has to come before the loop, which indexes tops by the expected count.
void runShapeCases(std::vector<ShapeCase>& cases)
{
    for (ShapeCase& k : cases)
    {
        LayerRun r = runLayer(k.type, k.pd, {}, k.inputs, (int)k.shapes.size());
        ASSERT_EQ(r.ret, 0) << k.name;
        ASSERT_EQ(r.tops.size(), k.shapes.size()) << k.name;
        for (size_t i = 0; i < k.shapes.size(); i++)
        {
            EXPECT_EQ(shapeOf(r.tops[i]), k.shapes[i]) << k.name << " top " << i;
            EXPECT_EQ(values(r.tops[i]), k.want[i]) << k.name << " top " << i;
        }
    }
}

} // namespace

TEST(ShapeLayers, Concat)
{
    // Axis 0 is the outermost, and -1 is w. Joining on an inner axis interleaves the inputs: the
    // column case puts {1} before {3, 4} and {2} before {5, 6}. Channels of 3 floats are padded,
    // so the channel case must copy channel by channel.
    std::vector<ShapeCase> cases = {
            {"1-D", kConcat, params({}), {makeMat({2}, {1, 2}), makeMat({3}, {3, 4, 5})}, {{5}}, {{1, 2, 3, 4, 5}}},
            {"2-D rows", kConcat, params({}), {makeMat({2, 1}, {1, 2}), makeMat({2, 2}, {3, 4, 5, 6})}, {{2, 3}},
                    {{1, 2, 3, 4, 5, 6}}},
            {"2-D columns", kConcat, params({{0, 1}}), {makeMat({1, 2}, {1, 2}), makeMat({2, 2}, {3, 4, 5, 6})},
                    {{3, 2}}, {{1, 3, 4, 2, 5, 6}}},
            {"3-D channels", kConcat, params({}), {makeMat({3, 1, 1}, {1, 2, 3}), makeMat({3, 1, 2}, iota(6))},
                    {{3, 1, 3}}, {{1, 2, 3, 0, 1, 2, 3, 4, 5}}},
            {"3-D width, negative axis", kConcat, params({{0, -1}}),
                    {makeMat({1, 2, 2}, {1, 2, 3, 4}), makeMat({2, 2, 2}, iota(8))}, {{3, 2, 2}},
                    {{1, 0, 1, 2, 2, 3, 3, 4, 5, 4, 6, 7}}},
            {"3-D height", kConcat, params({{0, 1}}), {makeMat({2, 1, 2}, {1, 2, 3, 4}), makeMat({2, 1, 2}, {5, 6, 7, 8})},
                    {{2, 2, 2}}, {{1, 2, 5, 6, 3, 4, 7, 8}}},
    };
    runShapeCases(cases);
    EXPECT_NE(runLayer(kConcat, params({}), {}, {makeMat({2, 2}, {}), makeMat({3, 2}, {})}).ret, 0) << "width differs";
    EXPECT_NE(runLayer(kConcat, params({{0, 3}}), {}, {makeMat({2, 2}, {}), makeMat({2, 2}, {})}).ret, 0) << "axis";
    EXPECT_NE(runLayer(kConcat, params({}), {}, {makeMat({2}, {}), makeMat({2, 1}, {})}).ret, 0) << "rank differs";
}

TEST(ShapeLayers, Slice)
{
    // Key 0 lists sizes, key 2 lists cut positions and key 1 is the axis. A -233 takes an equal
    // share of what is left, so two of them split 4 channels into 2 and 2. The cuts {1, -1} on a
    // width of 4 fall at 1 and 3, giving widths 1, 2 and 1: one more output than cuts.
    std::vector<ShapeCase> cases = {
            {"sizes with remainder", kSlice, with(params({}), 0, intArray({1, -233})), {makeMat({4}, iota(4))},
                    {{1}, {3}}, {{0}, {1, 2, 3}}},
            // Once read the wrong channel step for 3-D blobs.
            {"even split of channels", kSlice, with(params({}), 0, intArray({-233, -233})),
                    {makeMat({2, 1, 4}, iota(8))}, {{2, 1, 2}, {2, 1, 2}}, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
            {"width axis", kSlice, with(params({{1, 2}}), 0, intArray({1, 2})), {makeMat({3, 2, 1}, iota(6))},
                    {{1, 2, 1}, {2, 2, 1}}, {{0, 3}, {1, 2, 4, 5}}},
            {"indices", kSlice, with(params({{1, -1}}), 2, intArray({1, -1})), {makeMat({4, 1}, iota(4))},
                    {{1, 1}, {2, 1}, {1, 1}}, {{0}, {1, 2}, {3}}},
    };
    runShapeCases(cases);
    EXPECT_NE(runLayer(kSlice, with(params({}), 0, intArray({3, 3})), {}, {makeMat({4}, {})}, 2).ret, 0) << "too long";
    EXPECT_NE(runLayer(kSlice, with(params({}), 0, intArray({2})), {}, {makeMat({4}, {})}, 2).ret, 0) << "too few";
}

TEST(ShapeLayers, Crop)
{
    // Keys 9, 10 and 11 are starts, ends and axes. Here axis -1 is w, so columns 1 up to but not
    // including 3 remain.
    ParamDict numpyW = with(with(params({}), 9, intArray({1})), 10, intArray({3}));
    numpyW.set(11, intArray({-1}));
    // Without an axis list, the entries apply from the outermost axis: h runs from 1 to the end
    // (-233) and w from 0 to one before the last. On a 3x3 input that leaves {3, 4} and {6, 7}.
    ParamDict numpyAll = with(with(params({}), 9, intArray({1, 0})), 10, intArray({-233, -1}));
    ParamDict endZero = with(with(params({}), 9, intArray({1})), 10, intArray({0}));
    // Keys 0 to 2 are the offsets in w, h and c, and keys 3 to 5 the output sizes, with -233 for
    // the rest. Key 6 trims the far end of w, so a width of 4 becomes 4 - 1 - 1 = 2. A second
    // input supplies the output size through its shape; its values play no part.
    std::vector<ShapeCase> cases = {
            {"numpy on w", kCrop, numpyW, {makeMat({4, 2}, iota(8))}, {{2, 2}}, {{1, 2, 5, 6}}},
            {"numpy two axes", kCrop, numpyAll, {makeMat({3, 3}, iota(9))}, {{2, 2}}, {{3, 4, 6, 7}}},
            {"end 0 means full", kCrop, endZero, {makeMat({3}, iota(3))}, {{2}}, {{1, 2}}},
            {"offsets with sizes", kCrop, params({{0, 1}, {1, 1}, {3, 2}, {4, -233}, {5, -233}}), {makeMat({4, 3, 1}, iota(12))},
                    {{2, 2, 1}}, {{5, 6, 9, 10}}},
            {"second offsets", kCrop, params({{0, 1}, {6, 1}, {3, -233}, {4, -233}, {5, -233}}),
                    {makeMat({4, 1, 2}, iota(8))}, {{2, 1, 2}}, {{1, 2, 5, 6}}},
            {"channel offset", kCrop, params({{2, 1}, {3, -233}, {4, -233}, {5, 1}}), {makeMat({1, 1, 3}, {7, 8, 9})},
                    {{1, 1, 1}}, {{8}}},
            {"reference blob", kCrop, params({{0, 1}, {1, 1}}), {makeMat({4, 4, 1}, iota(16)), makeMat({2, 2, 1}, {})},
                    {{2, 2, 1}}, {{5, 6, 9, 10}}},
    };
    runShapeCases(cases);
    EXPECT_NE(runLayer(kCrop, params({{0, 5}, {3, 2}}), {}, {makeMat({4}, {})}).ret, 0) << "past the end";
    // A zero size is an empty crop (writers use -233 for "the rest").
    EXPECT_NE(runLayer(kCrop, params({{0, 1}, {3, 2}}), {}, {makeMat({4, 2}, {})}).ret, 0) << "outh 0";
}

TEST(ShapeLayers, ReshapeFlattenSqueezeExpand)
{
    // Keys 0, 1, 11 and 2 are w, h, d and c. A -1 is inferred from the element count, and a 0
    // copies the input extent of the same name, so w becomes 12 / (3 * 2) = 2. Squeeze drops a
    // listed axis only if its extent is 1, and {1, 1} still keeps one dimension. Expand positions
    // refer to the output: 0 and 2 of c, d, h, w.
    std::vector<ShapeCase> cases = {
            {"to 1-D", kReshape, params({{0, -1}}), {makeMat({3, 1, 2}, iota(6))}, {{6}}, {iota(6)}},
            {"to 2-D with inferred h", kReshape, params({{0, 2}, {1, -1}}), {makeMat({6}, iota(6))}, {{2, 3}}, {iota(6)}},
            {"to 3-D", kReshape, params({{0, 1}, {1, 3}, {2, 2}}), {makeMat({6}, iota(6))}, {{1, 3, 2}}, {iota(6)}},
            {"zero copies by name", kReshape, params({{0, -1}, {1, 0}, {2, 0}}), {makeMat({2, 3, 2}, iota(12))},
                    {{2, 3, 2}}, {iota(12)}},
            {"to 4-D", kReshape, params({{0, 2}, {1, 1}, {11, 3}, {2, 1}}), {makeMat({6}, iota(6))}, {{2, 1, 3, 1}},
                    {iota(6)}},
            {"flatten", kFlatten, params({}), {makeMat({2, 2, 2}, iota(8))}, {{8}}, {iota(8)}},
            {"squeeze axes", kSqueeze, with(params({}), 3, intArray({1})), {makeMat({3, 1, 2}, iota(6))}, {{3, 2}},
                    {iota(6)}},
            {"squeeze keeps non-1", kSqueeze, with(params({}), 3, intArray({0})), {makeMat({3, 1, 2}, iota(6))},
                    {{3, 1, 2}}, {iota(6)}},
            {"squeeze all", kSqueeze, with(params({}), 3, intArray({0, 1})), {makeMat({1, 1}, {5})}, {{1}}, {{5}}},
            {"squeeze legacy h", kSqueeze, params({{1, 1}}), {makeMat({3, 1, 2}, iota(6))}, {{3, 2}}, {iota(6)}},
            {"expand outer", kExpandDims, with(params({}), 3, intArray({0})), {makeMat({3}, iota(3))}, {{3, 1}},
                    {iota(3)}},
            {"expand inner", kExpandDims, with(params({}), 3, intArray({1})), {makeMat({3}, iota(3))}, {{1, 3}},
                    {iota(3)}},
            {"expand two", kExpandDims, with(params({}), 3, intArray({0, 2})), {makeMat({2, 3}, iota(6))},
                    {{2, 1, 3, 1}}, {iota(6)}},
    };
    runShapeCases(cases);
    EXPECT_NE(runLayer(kReshape, params({{0, 4}}), {}, {makeMat({6}, {})}).ret, 0) << "count differs";
    // 6 elements do not divide into rows of 4, so no h can be inferred.
    EXPECT_NE(runLayer(kReshape, params({{0, 4}, {1, -1}}), {}, {makeMat({6}, {})}).ret, 0) << "not divisible";
}

TEST(ShapeLayers, Permute)
{
    // 3-D input w=2, h=3, c=2: value = c*6 + h*2 + w.
    Mat in3 = makeMat({2, 3, 2}, iota(12));
    // Computes the input value at a position, which lets the expected output be built without
    // running the layer.
    auto at = [](int w, int h, int c) { return (float)(c * 6 + h * 2 + w); };
    struct Case
    {
        int order;
        std::vector<int> shape; // w, h, c of the output
        const char* axes;       // input axis feeding output w, h, c
    } cases[] = {{0, {2, 3, 2}, "whc"}, {1, {3, 2, 2}, "hwc"}, {2, {2, 2, 3}, "wch"}, {3, {2, 2, 3}, "cwh"},
            {4, {3, 2, 2}, "hcw"}, {5, {2, 3, 2}, "chw"}};
    for (const Case& k : cases)
    {
        LayerRun r = runLayer(kPermute, params({{0, k.order}}), {}, {in3});
        ASSERT_EQ(r.ret, 0) << k.order;
        ASSERT_EQ(shapeOf(r.tops[0]), k.shape) << k.order;
        // Builds the expected output in dense order by mapping each output position back to the
        // input. For order 4, "hcw", output (w 2, h 1, c 0) comes from input h 2, c 1, w 0, whose
        // value is 6 + 4 + 0 = 10.
        std::vector<float> want;
        for (int c = 0; c < k.shape[2]; c++)
            for (int h = 0; h < k.shape[1]; h++)
                for (int w = 0; w < k.shape[0]; w++)
                {
                    int idx[3] = {w, h, c};
                    int src[3] = {0, 0, 0}; // w, h, c of the input
                    // Each axis letter occurs once per order, so the three passes fill src
                    // completely.
                    for (int o = 0; o < 3; o++)
                        src[k.axes[o] == 'w' ? 0 : (k.axes[o] == 'h' ? 1 : 2)] = idx[o];
                    want.push_back(at(src[0], src[1], src[2]));
                }
        EXPECT_EQ(values(r.tops[0]), want) << "order " << k.order;
    }
    // For a 2-D blob, order 1 is the transpose: rows {0, 1, 2} and {3, 4, 5} become {0, 3}, {1, 4}
    // and {2, 5}.
    LayerRun t = runLayer(kPermute, params({{0, 1}}), {}, {makeMat({3, 2}, iota(6))});
    ASSERT_EQ(t.ret, 0);
    EXPECT_EQ(shapeOf(t.tops[0]), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(t.tops[0]), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    // Order 23 reverses the four axes. The input value is d * 2 + w, and w becomes the channel, so
    // channel 0 holds the even values and channel 1 the odd ones.
    LayerRun four = runLayer(kPermute, params({{0, 23}}), {}, {makeMat({2, 1, 3, 1}, iota(6))});
    ASSERT_EQ(four.ret, 0);
    EXPECT_EQ(shapeOf(four.tops[0]), (std::vector<int>{1, 3, 1, 2})) << "cdhw: w=c, h=d, d=h, c=w";
    EXPECT_EQ(values(four.tops[0]), (std::vector<float>{0, 2, 4, 1, 3, 5}));
    EXPECT_NE(runLayer(kPermute, params({{0, 6}}), {}, {in3}).ret, 0) << "3-D has six orders";
}
