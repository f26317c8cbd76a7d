/*
 * Runs single layers on small hand-made inputs and compares the results with expected values
 * worked out by hand or by a plain reference formula. Each test keeps a table of cases, builds the
 * parameters of each case with params(), passes them with weights and inputs to runLayer, and
 * looks at the outputs only once the return code is 0. Shapes are listed width first and values
 * row by row, channel after channel. Most comparisons go through expectNear with an absolute
 * tolerance; results that must match to the bit use plain equality. Inputs that a layer must
 * refuse are checked by a nonzero return code alone.
 */
#include <float.h>
#include <gtest/gtest.h>

#include <cmath>

#include "test_util.h"

using ncnn::Mat;
using ncnn::ParamDict;
using ncnn_test::makeMat;
using ncnn_test::runLayer;
using ncnn_test::shapeOf;
using ncnn_test::values;

namespace {

// Layer type numbers handed to runLayer as its first argument. They choose the layer under test,
// so a wrong number would run another layer against these expectations.
enum
{
    kConvolution = 6,
    kPooling = 21,
    kReLU = 26,
    kSigmoid = 30,
    kTanH = 35,
    kBinaryOp = 40,
    kClip = 54,
    kHardSigmoid = 65,
    kHardSwish = 67,
    kMish = 71,
    kSwish = 73,
    kGELU = 80,
};

// Integer and float entries have separate types so that the type of v selects the matching
// ParamDict::set overload. A float parameter written in the integer list would be stored as an
// integer.
struct IntParam
{
    int id;
    int v;
};
struct FloatParam
{
    int id;
    float v;
};

// Fills a ParamDict from id and value pairs, integers first. Ids that are left out stay unset,
// which is how the "default" cases reach a layer's built-in values. Array parameters don't fit
// either list and have to be set on the result afterwards.
ParamDict params(std::initializer_list<IntParam> ints, std::initializer_list<FloatParam> floats = {})
{
    ParamDict pd;
    for (const IntParam& p : ints)
        pd.set(p.id, p.v);
    for (const FloatParam& p : floats)
        pd.set(p.id, p.v);
    return pd;
}

// Compares element by element with an absolute tolerance. The size check is fatal only to this
// helper: it returns before the loop could index past the shorter vector, while the calling test
// carries on with its next case.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

} // namespace

TEST(Layers, Activations)
{
    // The ends at -100 and 100 reach saturation and the range where a float exp overflows; 0 sits
    // on the ReLU kink, and the values between exercise the curved or sloped parts.
    const std::vector<float> x = {-100.f, -3.f, -1.f, 0.f, 0.5f, 2.f, 100.f};
    // The sigmoid case clamps its argument at about -88.38 before calling this, since exp(100)
    // doesn't fit in a float while exp(88.38) still does.
    auto sig = [](float v) { return 1.f / (1.f + std::exp(-v)); };
    struct Case
    {
        const char* name;
        int type;
        ParamDict pd;
        // Reference formula for one element. Where the case sets no parameters, it spells out the
        // defaults expected of the layer: hard sigmoid without parameters has slope 0.2 and offset
        // 0.5, so 2 gives 0.9, while the explicit slope 1/6 gives 0.8333.
        std::function<float(float)> f;
    } cases[] = {
            {"relu", kReLU, params({}), [](float v) { return v < 0 ? 0.f : v; }},
            {"leaky", kReLU, params({}, {{0, 0.1f}}), [](float v) { return v < 0 ? v * 0.1f : v; }},
            {"sigmoid", kSigmoid, params({}), [&](float v) { return sig(std::max(-88.3762626647949f, v)); }},
            {"hardsigmoid", kHardSigmoid, params({}, {{0, 1.f / 6}, {1, 0.5f}}),
                    [](float v) { return std::min(1.f, std::max(0.f, v / 6 + 0.5f)); }},
            {"hardsigmoid default", kHardSigmoid, params({}),
                    [](float v) { return std::min(1.f, std::max(0.f, v * 0.2f + 0.5f)); }},
            {"hardswish", kHardSwish, params({}, {{0, 1.f / 6}, {1, 0.5f}}),
                    [](float v) { return v * std::min(1.f, std::max(0.f, v / 6 + 0.5f)); }},
            {"swish", kSwish, params({}), [](float v) { return v / (1.f + std::exp(-v)); }},
            {"clip", kClip, params({}, {{0, -1.f}, {1, 6.f}}), [](float v) { return std::min(6.f, std::max(-1.f, v)); }},
            {"clip default", kClip, params({}), [](float v) { return v; }},
            {"tanh", kTanH, params({}), [](float v) { return std::tanh(v); }},
            {"mish", kMish, params({}),
                    [](float v) { return v > 50 ? v : v * std::tanh(std::log1p(std::exp(v))); }},
            {"gelu", kGELU, params({}), [](float v) { return 0.5f * v * (1.f + std::erf(v / std::sqrt(2.f))); }},
    };
    for (Case& k : cases)
    {
        ncnn_test::LayerRun r = runLayer(k.type, k.pd, {}, {makeMat({7}, x)});
        // Fatal on purpose: the output is read just below, and a failed layer need not have
        // produced one.
        ASSERT_EQ(r.ret, 0) << k.name;
        std::vector<float> want;
        for (float v : x)
            want.push_back(k.f(v));
        expectNear(values(r.tops[0]), want, 1e-5f, k.name);
    }
}

TEST(Layers, BinaryOpScalarForms)
{
    // No element is zero, because the reversed forms divide by x: op 8 computes b / x, so 3 / -2 =
    // -1.5 and 3 / 0.5 = 6. The negative and the fractional value tell apart operations that agree
    // on positive whole numbers.
    const std::vector<float> x = {-2.f, 0.5f, 3.f};
    struct Case
    {
        // Several numbers are the same operation with its operands swapped: 1 is x - b and 7 is b
        // - x, 6 is x to the power b and 9 is b to the power x, 10 and 11 swap the atan2
        // arguments. Ops 12 and 17 differ in rounding the quotient: for 3 and 2, fmod gives 1 but
        // remainder gives -1, since 1.5 rounds to the even 2.
        int op;
        float b;
        std::vector<float> want;
    } cases[] = {
            {0, 1.f, {-1.f, 1.5f, 4.f}},
            {1, 1.f, {-3.f, -0.5f, 2.f}},
            {2, 2.f, {-4.f, 1.f, 6.f}},
            {3, 2.f, {-1.f, 0.25f, 1.5f}},
            {4, 0.f, {0.f, 0.5f, 3.f}},
            {5, 0.f, {-2.f, 0.f, 0.f}},
            {6, 2.f, {4.f, 0.25f, 9.f}},
            {7, 1.f, {3.f, 0.5f, -2.f}},
            {8, 3.f, {-1.5f, 6.f, 1.f}},
            {9, 2.f, {0.25f, std::sqrt(2.f), 8.f}},
            {10, 1.f, {std::atan2(-2.f, 1.f), std::atan2(0.5f, 1.f), std::atan2(3.f, 1.f)}},
            {11, 1.f, {std::atan2(1.f, -2.f), std::atan2(1.f, 0.5f), std::atan2(1.f, 3.f)}},
            {12, 2.f, {std::fmod(-2.f, 2.f), 0.5f, 1.f}},
            {13, 2.f, {0.f, 0.f, 2.f}},
            {14, 0.f, {std::log(std::exp(-2.f) + 1.f), std::log(std::exp(0.5f) + 1.f), std::log(std::exp(3.f) + 1.f)}},
            {15, 2.f, {-1.f, 0.f, 1.f}},
            {16, 2.f, {-1.f, 4.f, 0.f}},
            {17, 2.f, {std::remainder(-2.f, 2.f), 0.5f, -1.f}},
            {18, 2.f, {0.f, 0.f, -1.f}},
    };
    for (const Case& k : cases)
    {
        // Integer parameter 1 switches to the scalar form, which takes its second operand from
        // float parameter 2 and therefore needs just one input blob.
        ncnn_test::LayerRun r = runLayer(kBinaryOp, params({{0, k.op}, {1, 1}}, {{2, k.b}}), {}, {makeMat({3}, x)});
        ASSERT_EQ(r.ret, 0) << "op " << k.op;
        expectNear(values(r.tops[0]), k.want, 1e-5f, "op " + std::to_string(k.op));
    }
}

TEST(Layers, BinaryOpBroadcasting)
{
    struct Case
    {
        const char* name;
        // Input shapes, width first. A vector is matched against the outermost axis before the
        // width: {2} on {2, 2} adds 10 to the first row and 20 to the second, and {3} on {3, 2}
        // falls back to columns because there are two rows. A lower-rank blob with more axes lines
        // up with the outer ones, so {2, 2} on {2, 2, 2} varies over height and channels.
        std::vector<int> sa, sb;
        std::vector<float> a, b;
        // Expected output shape, which can be larger than both inputs: {1, 2} with {3, 1} gives
        // {3, 2}.
        std::vector<int> shape;
        std::vector<float> want;
    } cases[] = {
            {"same shape", {2, 2}, {2, 2}, {1, 2, 3, 4}, {10, 20, 30, 40}, {2, 2}, {11, 22, 33, 44}},
            {"2-D with per-row vector", {3, 2}, {2}, {1, 2, 3, 4, 5, 6}, {10, 20}, {3, 2}, {11, 12, 13, 24, 25, 26}},
            {"2-D with per-column vector", {3, 2}, {3}, {1, 2, 3, 4, 5, 6}, {10, 20, 30}, {3, 2},
                    {11, 22, 33, 14, 25, 36}},
            {"2x2 with [2]: per row wins", {2, 2}, {2}, {1, 2, 3, 4}, {10, 20}, {2, 2}, {11, 12, 23, 24}},
            {"3-D with per-channel vector", {2, 1, 2}, {2}, {1, 2, 3, 4}, {10, 20}, {2, 1, 2}, {11, 12, 23, 24}},
            {"3-D with [1,1,c]", {2, 1, 2}, {1, 1, 2}, {1, 2, 3, 4}, {10, 20}, {2, 1, 2}, {11, 12, 23, 24}},
            {"3-D with per-w vector", {3, 1, 2}, {3}, {1, 2, 3, 4, 5, 6}, {10, 20, 30}, {3, 1, 2},
                    {11, 22, 33, 14, 25, 36}},
            {"3-D with 2-D: [1,h=w,c=h]", {2, 2, 2}, {2, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}, {2, 2, 2},
                    {1, 1, 2, 2, 3, 3, 4, 4}},
            {"scalar blob", {2, 2}, {1}, {1, 2, 3, 4}, {5}, {2, 2}, {6, 7, 8, 9}},
            {"lower rank first", {2}, {2, 1, 2}, {10, 20}, {1, 2, 3, 4}, {2, 1, 2}, {11, 12, 23, 24}},
            {"both broadcast", {1, 2}, {3, 1}, {1, 2}, {10, 20, 30}, {3, 2}, {11, 21, 31, 12, 22, 32}},
            {"4-D with 3-D", {1, 2, 1, 2}, {2, 1, 2}, {0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 1, 2}, {1, 2, 3, 4}},
    };
    for (const Case& k : cases)
    {
        ncnn_test::LayerRun r = runLayer(kBinaryOp, params({{0, 0}}), {}, {makeMat(k.sa, k.a), makeMat(k.sb, k.b)});
        ASSERT_EQ(r.ret, 0) << k.name;
        EXPECT_EQ(shapeOf(r.tops[0]), k.shape) << k.name;
        // Exact comparison is fine here, as sums of small whole numbers have no rounding error in
        // float.
        EXPECT_EQ(values(r.tops[0]), k.want) << k.name;
    }
    // Extents that differ and are not 1 are an error, not an out-of-bounds read.
    ncnn_test::LayerRun bad = runLayer(kBinaryOp, params({}), {}, {makeMat({3, 2}, {}), makeMat({2, 3}, {})});
    EXPECT_NE(bad.ret, 0);
    // Without the scalar switch the layer needs two inputs, so a single blob has to be refused.
    ncnn_test::LayerRun one = runLayer(kBinaryOp, params({}), {}, {makeMat({3, 2}, {})});
    EXPECT_NE(one.ret, 0);
}

TEST(Layers, PoolingModes)
{
    // 4x4 plane 0..15 (row-major).
    std::vector<float> x(16);
    // Each cell holds its own index, 4 * row + column, so windows are easy to work out: the first
    // 2x2 window covers 0, 1, 4 and 5, with maximum 5 and average 2.5.
    for (int i = 0; i < 16; i++)
        x[i] = (float)i;
    struct Case
    {
        const char* name;
        // Parameter 0 is 0 for max and 1 for average; 1 and 2 are kernel and stride, used for both
        // axes unless 11 and 12 give the vertical ones. Parameter 4 turns on global and 7 adaptive
        // pooling, where 8 and 18 set the output width and height and -233 keeps the input's
        // extent. Adaptive windows may overlap: three cells over four columns cover columns 0-1,
        // 1-2 and 2-3.
        ParamDict pd;
        // Global pooling drops to one dimension with one value per channel, while adaptive pooling
        // keeps three dimensions even when an extent is 1.
        std::vector<int> shape;
        std::vector<float> want;
    } cases[] = {
            {"max 2x2 s2", params({{0, 0}, {1, 2}, {2, 2}}), {2, 2, 1}, {5, 7, 13, 15}},
            {"avg 2x2 s2", params({{0, 1}, {1, 2}, {2, 2}}), {2, 2, 1}, {2.5f, 4.5f, 10.5f, 12.5f}},
            // 3x3 stride 2 on 4: (4-3)%2 = 1 -> one tail column and row; valid mode has none.
            {"max 3x3 s2 full", params({{0, 0}, {1, 3}, {2, 2}}), {2, 2, 1}, {10, 11, 14, 15}},
            {"max 3x3 s2 valid", params({{0, 0}, {1, 3}, {2, 2}, {5, 1}}), {1, 1, 1}, {10}},
            // The tail cells are left out of the divisor.
            {"avg 3x3 s2 full", params({{0, 1}, {1, 3}, {2, 2}}), {2, 2, 1},
                    {5, (2 + 3 + 6 + 7 + 10 + 11) / 6.f, (8 + 9 + 10 + 12 + 13 + 14) / 6.f, (10 + 11 + 14 + 15) / 4.f}},
            {"avg 3x3 s2 full include pad", params({{0, 1}, {1, 3}, {2, 2}, {6, 1}}), {2, 2, 1},
                    {5, (2 + 3 + 6 + 7 + 10 + 11) / 9.f, (8 + 9 + 10 + 12 + 13 + 14) / 9.f, (10 + 11 + 14 + 15) / 9.f}},
            // Explicit pad 1: pads are excluded from the count.
            {"avg 3x3 s2 pad1 valid", params({{0, 1}, {1, 3}, {2, 2}, {3, 1}, {5, 1}}), {2, 2, 1},
                    {(0 + 1 + 4 + 5) / 4.f, (1 + 2 + 3 + 5 + 6 + 7) / 6.f, (4 + 5 + 8 + 9 + 12 + 13) / 6.f,
                            (5 + 6 + 7 + 9 + 10 + 11 + 13 + 14 + 15) / 9.f}},
            // SAME_UPPER: 2x2 stride 2 on 4 needs no pad; 3x3 stride 1 pads one on each side and
            // the automatic pad counts in the divisor.
            {"avg 3x3 s1 same", params({{0, 1}, {1, 3}, {2, 1}, {5, 2}}), {4, 4, 1},
                    {10 / 9.f, 18 / 9.f, 24 / 9.f, 18 / 9.f, 27 / 9.f, 45 / 9.f, 54 / 9.f, 39 / 9.f, 51 / 9.f,
                            81 / 9.f, 90 / 9.f, 63 / 9.f, 42 / 9.f, 66 / 9.f, 72 / 9.f, 50 / 9.f}},
            {"max 2x1 kernel", params({{0, 0}, {1, 1}, {11, 2}, {2, 1}, {12, 2}}), {4, 2, 1}, {4, 5, 6, 7, 12, 13, 14, 15}},
            {"global max", params({{0, 0}, {4, 1}}), {1}, {15}},
            {"global avg", params({{0, 1}, {4, 1}}), {1}, {7.5f}},
            {"adaptive avg 3x3", params({{0, 1}, {7, 1}, {8, 3}}), {3, 3, 1},
                    {2.5f, 3.5f, 4.5f, 6.5f, 7.5f, 8.5f, 10.5f, 11.5f, 12.5f}},
            {"adaptive max keep h", params({{0, 0}, {7, 1}, {8, 1}, {18, -233}}), {1, 4, 1}, {3, 7, 11, 15}},
    };
    for (Case& k : cases)
    {
        ncnn_test::LayerRun r = runLayer(kPooling, k.pd, {}, {makeMat({4, 4, 1}, x)});
        ASSERT_EQ(r.ret, 0) << k.name;
        EXPECT_EQ(shapeOf(r.tops[0]), k.shape) << k.name;
        expectNear(values(r.tops[0]), k.want, 1e-5f, k.name);
    }
    // A kernel of 5 on a 4x4 plane without padding has no place to go, and type 2 is neither max
    // nor average. Both must come back as errors.
    EXPECT_NE(runLayer(kPooling, params({{0, 0}, {1, 5}}), {}, {makeMat({4, 4, 1}, x)}).ret, 0) << "kernel too big";
    EXPECT_NE(runLayer(kPooling, params({{0, 2}, {1, 2}}), {}, {makeMat({4, 4, 1}, x)}).ret, 0) << "bad type";
}

TEST(Layers, PoolingToOneCellPerChannelKeepsEachChannelsOrder)
{
    // The squeeze of a squeeze-and-excitation block: several channels are reduced side by side,
    // each still in element order, so the result is the plain loop's to the bit, on two threads
    // and on a last group of fewer than eight channels.
    const int w = 401, h = 300, c = 19;
    std::vector<float> x((size_t)w * h * c);
    uint32_t state = 12345;
    for (float& v : x)
    {
        // The unsigned state wraps modulo 2^32 by definition, so the data is the same on every run
        // and platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives [0, 1),
        // and scaling moves that to [-1, 3). Mixed signs and fractions make the rounding depend on
        // order.
        v = (float)(state >> 8) / (float)(1u << 24) * 4.f - 1.f;
    }
    const Mat in = makeMat({w, h, c}, x);
    struct Case
    {
        const char* name;
        ParamDict pd;
        // These choose the reference calculation below, not the layer's mode, so they must agree
        // with the parameters in pd.
        bool max, adaptive;
    } cases[] = {
            {"global avg", params({{0, 1}, {4, 1}}), false, false},
            {"global max", params({{0, 0}, {4, 1}}), true, false},
            {"adaptive avg 1x1", params({{0, 1}, {7, 1}, {8, 1}}), false, true},
            {"adaptive max 1x1", params({{0, 0}, {7, 1}, {8, 1}}), true, true},
    };
    for (Case& k : cases)
    {
        // The expected value doesn't depend on the thread count, so both runs must give identical
        // bits.
        for (int threads : {1, 2})
        {
            ncnn::Option opt;
            opt.num_threads = threads;
            ncnn_test::LayerRun r = runLayer(kPooling, k.pd, {}, {in}, 1, opt);
            ASSERT_EQ(r.ret, 0) << k.name;
            std::vector<float> got = values(r.tops[0]);
            // Must hold before the loop below indexes got by channel.
            ASSERT_EQ(got.size(), (size_t)c) << k.name;
            for (int q = 0; q < c; q++)
            {
                // Channels lie one after another in x without gaps, so channel q starts at q *
                // 120300.
                const float* p = x.data() + (size_t)q * w * h;
                // Every input is at least -1, so the first element already replaces this starting
                // value.
                float acc = k.max ? -FLT_MAX : 0.f;
                for (int i = 0; i < w * h; i++)
                    acc = k.max ? (p[i] > acc ? p[i] : acc) : acc + p[i];
                // The order of division matters to the last bit: adaptive averaging divides by
                // height and then by width, rounding twice, while global averaging divides once by
                // the cell count. Merging the two forms could break the exact comparison.
                const float want = k.max ? acc : k.adaptive ? acc / (float)h / (float)w : acc / (float)(w * h);
                EXPECT_EQ(got[(size_t)q], want) << k.name << " threads " << threads << " channel " << q;
            }
        }
    }
}

TEST(Layers, Convolution)
{
    // 3x3 input 1..9, single channel.
    std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // With all weights 1 the output is the plain sum of the window: 45 for the whole input, and 1
    // + 2 + 4 + 5 = 12 at a corner with zero padding. Padding with 1 adds the five outside cells,
    // giving 17.
    std::vector<float> ones(9, 1.f);
    struct Case
    {
        const char* name;
        // Parameter 6 is the total number of weights, which must match the first weight blob.
        // Parameter 4 is the padding, replaced on single sides by 14, 15 and 16; its values -233
        // and -234 pad automatically, with the odd cell at the end or at the start.
        ParamDict pd;
        // The weights come first, followed by the bias when parameter 5 is 1. Kernels aren't
        // flipped: the vertical kernel {1, 0, -1} on the first column gives 1 - 7 = -6.
        std::vector<Mat> weights;
        std::vector<int> shape;
        std::vector<float> want;
    } cases[] = {
            {"3x3 valid", params({{0, 1}, {1, 3}, {6, 9}}), {makeMat({9}, ones)}, {1, 1, 1}, {45}},
            {"3x3 pad 1", params({{0, 1}, {1, 3}, {4, 1}, {6, 9}}), {makeMat({9}, ones)}, {3, 3, 1},
                    {12, 21, 16, 27, 45, 33, 24, 39, 28}},
            {"3x3 pad 1 stride 2", params({{0, 1}, {1, 3}, {3, 2}, {4, 1}, {6, 9}}), {makeMat({9}, ones)}, {2, 2, 1},
                    {12, 16, 24, 28}},
            {"pad value", params({{0, 1}, {1, 3}, {4, 1}, {6, 9}}, {{18, 1.f}}), {makeMat({9}, ones)}, {3, 3, 1},
                    {17, 24, 21, 30, 45, 36, 29, 42, 33}},
            {"asymmetric pad", params({{0, 1}, {1, 2}, {4, 0}, {15, 1}, {14, 0}, {16, 0}, {6, 4}}),
                    {makeMat({4}, {1, 1, 1, 1})}, {3, 2, 1}, {12, 16, 9, 24, 28, 15}},
            {"same upper", params({{0, 1}, {1, 2}, {4, -233}, {6, 4}}), {makeMat({4}, {1, 1, 1, 1})}, {3, 3, 1},
                    {12, 16, 9, 24, 28, 15, 15, 17, 9}},
            {"same lower", params({{0, 1}, {1, 2}, {4, -234}, {6, 4}}), {makeMat({4}, {1, 1, 1, 1})}, {3, 3, 1},
                    {1, 3, 5, 5, 12, 16, 11, 24, 28}},
            {"dilation 2", params({{0, 1}, {1, 2}, {2, 2}, {6, 4}}), {makeMat({4}, {1, 1, 1, 1})}, {1, 1, 1}, {20}},
            {"bias and relu", params({{0, 2}, {1, 1}, {5, 1}, {6, 2}, {9, 1}}),
                    {makeMat({2}, {1, -1}), makeMat({2}, {-5, 1})}, {3, 3, 2},
                    {0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
            {"clip activation", params({{0, 1}, {1, 1}, {6, 1}, {9, 3}}), {makeMat({1}, {1})}, {3, 3, 1},
                    {2, 2, 3, 4, 5, 5, 5, 5, 5}},
            {"kernel 3x1", params({{0, 1}, {1, 1}, {11, 3}, {6, 3}}), {makeMat({3}, {1, 0, -1})}, {3, 1, 1}, {-6, -6, -6}},
    };
    // The clip limits are an array, which params() can't express, so they are added here. The
    // index refers to the "clip activation" entry by position and must move with it when cases are
    // inserted before it. With limits 2 and 5, input 1 becomes 2 and 6 becomes 5.
    cases[9].pd.set(10, makeMat({2}, {2.f, 5.f}));
    for (Case& k : cases)
    {
        // Both settings of the option share one expected result, so a difference between the two
        // paths fails under the label of the path that caused it.
        for (bool fast : {false, true})
        {
            ncnn::Option opt;
            opt.use_sgemm_convolution = fast;
            std::string what = std::string(k.name) + (fast ? " (fast)" : " (reference)");
            ncnn_test::LayerRun r = runLayer(kConvolution, k.pd, k.weights, {makeMat({3, 3, 1}, x)}, 1, opt);
            ASSERT_EQ(r.ret, 0) << what;
            EXPECT_EQ(shapeOf(r.tops[0]), k.shape) << what;
            expectNear(values(r.tops[0]), k.want, 1e-5f, what);
        }
    }
}

TEST(Layers, ConvolutionRejectsMismatchedInput)
{
    // 36 weights for 2 outputs and a 3x3 kernel imply 36 / (2 * 9) = 2 input channels. The weight
    // blob below has exactly that size, so the input is the only thing left to refuse.
    ParamDict pd = params({{0, 2}, {1, 3}, {6, 2 * 2 * 9}});
    Mat w = ncnn_test::randomMat({36}, 3);
    struct Case
    {
        const char* name;
        // Each input breaks one condition: three channels instead of two, a 2x2 plane smaller than
        // the unpadded kernel, a missing channel axis, or no data at all.
        Mat in;
    } cases[] = {
            {"wrong channels", ncnn_test::randomMat({5, 5, 3}, 1)},
            {"too small", ncnn_test::randomMat({2, 2, 2}, 1)},
            {"2-D", ncnn_test::randomMat({5, 5}, 1)},
            {"empty", Mat()},
    };
    for (Case& k : cases)
    {
        EXPECT_NE(runLayer(kConvolution, pd, {w}, {k.in}).ret, 0) << k.name;
    }
}

TEST(Layers, ConvolutionOnVectorActsAsInnerProduct)
{
    // Weights rows {1,2} and {-1,1}; bias {0.5,0}.
    ParamDict pd = params({{0, 2}, {1, 1}, {5, 1}, {6, 4}});
    for (bool fast : {false, true})
    {
        ncnn::Option opt;
        opt.use_sgemm_convolution = fast;
        ncnn_test::LayerRun r = runLayer(kConvolution, pd, {makeMat({4}, {1, 2, -1, 1}), makeMat({2}, {0.5f, 0})},
                {makeMat({2}, {3, 4})}, 1, opt);
        ASSERT_EQ(r.ret, 0);
        // The result stays a vector with one element per output and doesn't grow to three
        // dimensions.
        EXPECT_EQ(shapeOf(r.tops[0]), std::vector<int>{2});
        // 1 * 3 + 2 * 4 + 0.5 = 11.5 and -1 * 3 + 1 * 4 + 0 = 1, all exact in float.
        EXPECT_EQ(values(r.tops[0]), (std::vector<float>{11.5f, 1.f}));
    }
}
