// The vector kernels against the plain reference loops, for every instruction set this CPU has.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "cpu.h"
#include "kernels.h"
#include "layer/fused_activation.h"
#include "test_util.h"

using ncnn::Mat;
using ncnn::ParamDict;
using ncnn_test::randomMat;
using ncnn_test::runLayer;
using ncnn_test::shapeText;
using ncnn_test::values;

namespace {

// Leaves the kernel choice on automatic when it returns. Call it before an IsaGuard is made, as
// the loops here do: the range is evaluated once, ahead of the first guard.
std::vector<int> availableIsas()
{
    std::vector<int> isas = {ncnn::kIsaBaseline};
    // Both CPU features are required, since a CPU with just one of them cannot be given this
    // kernel set.
    if (ncnn::cpu_support_x86_avx2() && ncnn::cpu_support_x86_fma())
        isas.push_back(ncnn::kIsaAvx2);
    // Here the attempt to select the set is itself the test for support, so a success changes the
    // current choice.
    if (ncnn::set_kernel_isa(ncnn::kIsaAvx512))
        isas.push_back(ncnn::kIsaAvx512);
    // Undoes the probe above; otherwise reference runs and later tests would stay on the last set
    // tried.
    ncnn::set_kernel_isa(ncnn::kIsaAuto);
    return isas;
}

// Holds a kernel set for one scope. The destructor also runs when an ASSERT returns early. It goes
// back to automatic and not to the earlier choice, so guards should not be nested.
struct IsaGuard
{
    explicit IsaGuard(int isa) { ncnn::set_kernel_isa(isa); }
    ~IsaGuard() { ncnn::set_kernel_isa(ncnn::kIsaAuto); }
};

struct ConvCase
{
    int w, h, inch, outch, kernel, stride, dilation, pad, group;
    int activation;
    // Right, top and bottom pads when they differ from pad (-1: as pad).
    int padRight = -1, padTop = -1, padBottom = -1;
    int bias = 1;
    float padValue = 0.f;
};

// The largest difference over the largest magnitude of want (plus 1): the bound for the
// Winograd transforms, whose rounding error follows the size of the whole output, not of each
// value (about 6e-6 of the largest output at 96 input channels, against 1e-6 for im2col).
float maxDiffOfScale(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 1e30f;
    float d = 0.f, scale = 0.f;
    for (size_t i = 0; i < a.size(); i++)
    {
        float e = std::fabs(a[i] - b[i]);
        if (!(e <= d))
            d = e;
        scale = std::fmax(scale, std::fabs(b[i]));
    }
    return d / (1.f + scale);
}

// Runs a (de)convolution layer (type 6, 42, 8 or 51) with the fast and the reference path:
// each value within 1e-4 of its own size, or with wholeScale within 1e-4 of the largest.
void compareConv(int type, const ConvCase& k, uint32_t seed, bool wholeScale = false,
        const std::vector<int>& threadCounts = {1, 4}, bool winograd = true)
{
    int maxk = k.kernel * k.kernel;
    int wsize = (k.inch / k.group) * k.outch * maxk;
    ParamDict pd;
    pd.set(0, k.outch);
    pd.set(1, k.kernel);
    pd.set(2, k.dilation);
    pd.set(3, k.stride);
    pd.set(4, k.pad);
    if (k.padRight >= 0)
        pd.set(15, k.padRight);
    if (k.padTop >= 0)
        pd.set(14, k.padTop);
    if (k.padBottom >= 0)
        pd.set(16, k.padBottom);
    if (k.padValue != 0.f)
        pd.set(18, k.padValue);
    pd.set(5, k.bias);
    pd.set(6, wsize);
    if (type == 42 || type == 51)
        pd.set(7, k.group);
    if (k.activation)
    {
        pd.set(9, k.activation);
        pd.set(10, ncnn_test::makeMat({2}, {1.f / 6, 0.5f}));
    }
    std::vector<Mat> weights = {randomMat({wsize}, seed + 1)};
    if (k.bias)
        weights.push_back(randomMat({k.outch}, seed + 2));
    Mat in = randomMat({k.w, k.h, k.inch}, seed);
    ncnn::Option ref;
    ref.use_sgemm_convolution = false;
    ncnn_test::LayerRun want = runLayer(type, pd, weights, {in}, 1, ref);
    for (int isa : availableIsas())
    {
        IsaGuard guard(isa);
        for (int threads : threadCounts)
        {
            ncnn::Option fast;
            fast.num_threads = threads;
            fast.use_winograd_convolution = winograd;
            ncnn_test::LayerRun got = runLayer(type, pd, weights, {in}, 1, fast);
            std::string what = "isa " + std::to_string(isa) + " threads " + std::to_string(threads) + " input "
                    + shapeText({k.w, k.h, k.inch}) + " out " + std::to_string(k.outch) + " k" + std::to_string(k.kernel)
                    + " s" + std::to_string(k.stride) + " d" + std::to_string(k.dilation) + " p" + std::to_string(k.pad)
                    + " g" + std::to_string(k.group) + " pads " + std::to_string(k.padRight) + ","
                    + std::to_string(k.padTop) + "," + std::to_string(k.padBottom) + " bias " + std::to_string(k.bias)
                    + " act " + std::to_string(k.activation);
            ASSERT_EQ(want.ret, 0) << what;
            ASSERT_EQ(got.ret, 0) << what;
            EXPECT_EQ(ncnn_test::shapeOf(got.tops[0]), ncnn_test::shapeOf(want.tops[0])) << what;
            const std::vector<float> g = values(got.tops[0]), w = values(want.tops[0]);
            EXPECT_LT(wholeScale ? maxDiffOfScale(g, w) : ncnn_test::maxRelDiff(g, w), 1e-4f) << what;
        }
    }
}

} // namespace

TEST(FastVsReference, Convolution)
{
    // Read a row by ConvCase's fields: {12, 12, 4, 13, 5, 2, 1, 2, 1, 1} is a 12x12 input with 4
    // channels, 13 outputs, a 5x5 kernel, stride 2, dilation 1, pad 2, one group and activation 1.
    // Its output is (12 + 4 - 5) / 2 + 1 = 6 wide.
    const ConvCase cases[] = {
            {1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
            {7, 7, 3, 8, 3, 1, 1, 1, 1, 0},
            {8, 8, 8, 9, 3, 1, 1, 1, 1, 6},
            {9, 9, 9, 7, 3, 2, 1, 1, 1, 1},
            {16, 5, 16, 16, 1, 1, 1, 0, 1, 0},
            {17, 3, 7, 127, 1, 1, 1, 0, 1, 0},
            {9, 9, 128, 128, 1, 1, 1, 0, 1, 0},
            {127, 2, 2, 6, 3, 1, 1, 1, 1, 0},
            {128, 1, 1, 5, 1, 1, 1, 0, 1, 0},
            {12, 12, 4, 13, 5, 2, 1, 2, 1, 1},
            {11, 11, 5, 6, 3, 1, 2, 2, 1, 0},
            {10, 10, 3, 4, 3, 1, 1, -233, 1, 0},
            {6, 6, 300, 7, 1, 1, 1, 0, 1, 0}, // K above one packed block
            {10, 10, 30, 20, 3, 1, 1, 1, 1, 0}, // 3x3 with K = 270 spanning blocks
            {64, 64, 64, 128, 1, 1, 1, 0, 1, 6}, // enough work for several threads
            {33, 31, 16, 40, 3, 1, 1, 1, 1, 1},
    };
    uint32_t seed = 10;
    for (const ConvCase& k : cases)
        compareConv(6, k, seed++);
}

// 3x3 stride 1 with enough channels, rows and tiles goes through the Winograd transforms, in
// 4x4 output blocks: sizes off the block and vector widths, clipped last blocks, every padding
// form, both ways of splitting the work.
TEST(FastVsReference, ConvolutionWinograd)
{
    const ConvCase cases[] = {
            {16, 8, 8, 8, 3, 1, 1, 1, 1, 0},
            {13, 11, 9, 10, 3, 1, 1, 1, 1, 0},
            {33, 5, 12, 20, 3, 1, 1, 0, 1, 0}, // 31x3 out
            {23, 9, 16, 24, 3, 1, 1, 2, 1, 1}, // 25x11 out
            {19, 7, 10, 9, 3, 1, 1, 0, 1, 0, 2, 1, 0}, // asymmetric pads, 19x6 out
            {17, 6, 8, 11, 3, 1, 1, 2, 1, 0, 0, 0, 1}, // 17x5 out
            {37, 2, 8, 8, 3, 1, 1, 1, 1, 0}, // two rows
            {30, 1, 16, 8, 3, 1, 1, 1, 1, 0}, // one row: im2col
            {30, 3, 16, 8, 3, 1, 1, 0, 1, 0}, // one row, unpadded
            {5, 40, 8, 8, 3, 1, 1, 1, 1, 0}, // one block across
            {10, 9, 8, 8, 3, 1, 1, -233, 1, 0},
            {10, 9, 8, 8, 3, 1, 1, -234, 1, 0},
            {11, 10, 8, 9, 3, 1, 1, 1, 1, 0, -1, -1, -1, 1, 0.75f}, // pad value
            {12, 12, 8, 9, 3, 1, 1, 1, 1, 0, -1, -1, -1, 0}, // no bias
            {40, 20, 96, 24, 3, 1, 1, 1, 1, 1}, // the detector's neck
            {12, 10, 300, 17, 3, 1, 1, 1, 1, 0}, // in_c above one packed block
            {10, 10, 16, 70, 3, 1, 1, 1, 1, 0}, // few tiles: output channels split between threads
            {66, 62, 32, 32, 3, 1, 1, 1, 1, 6}, // many tiles
            {12, 12, 256, 256, 3, 1, 1, 1, 1, 0}, // fewer blocks than threads: the three-pass form
            {17, 7, 200, 130, 3, 1, 1, 1, 1, 5},
            {7, 16, 3, 2, 3, 1, 1, 1, 1, 0}, // the fewest channels
            {3, 40, 8, 8, 3, 1, 1, 4, 1, 0}, // a block of tiles that begins in the right pad
    };
    uint32_t seed = 200;
    for (const ConvCase& k : cases)
        compareConv(6, k, seed++, true);
    for (int type = 1; type <= 6; type++)
    {
        compareConv(6, {14, 10, 8, 16, 3, 1, 1, 1, 1, type}, 220 + type, true);
        compareConv(6, {14, 10, 8, 16, 3, 1, 1, 1, 1, type, -1, -1, -1, 0}, 230 + type, true);
    }
    // More threads asked for than a loop takes: the three-pass form with 192 channels.
    compareConv(6, {32, 32, 192, 192, 3, 1, 1, 1, 1, 0}, 240, true, {20});
}

// With Winograd switched off in the options the layer takes im2col, whose error follows each
// value: at 300 input channels the transforms' error is above that bound.
TEST(FastVsReference, ConvolutionWinogradSwitchedOff)
{
    compareConv(6, {12, 10, 300, 17, 3, 1, 1, 1, 1, 0}, 300, false, {1, 4}, false);
}

// One loaded layer serves several extractors at once: the Winograd weights, transformed by the
// first forward that needs them, come out whole for threads that start together.
TEST(FastVsReference, ConvolutionWinogradFirstUseFromThreads)
{
    const int w = 24, h = 20, inch = 128, outch = 96;
    ParamDict pd;
    pd.set(0, outch);
    pd.set(1, 3);
    pd.set(4, 1);
    pd.set(5, 1);
    pd.set(6, inch * outch * 9);
    std::vector<Mat> weights = {randomMat({inch * outch * 9}, 300), randomMat({outch}, 301), Mat()};
    Mat in = randomMat({w, h, inch}, 302);
    ncnn::Option ref;
    ref.use_sgemm_convolution = false;
    const std::vector<float> want = values(runLayer(6, pd, {weights[0], weights[1]}, {in}, 1, ref).tops[0]);
    for (int round = 0; round < 4; round++)
    {
        std::unique_ptr<ncnn::Layer> layer(ncnn::create_layer(6));
        ASSERT_EQ(layer->load_param(pd), 0);
        ncnn::ModelBinFromMatArray mb(weights.data());
        ASSERT_EQ(layer->load_model(mb), 0);
        ncnn::Option opt;
        opt.num_threads = 1;
        ASSERT_EQ(layer->create_pipeline(opt), 0);
        const int n = 6;
        std::vector<Mat> outs(n);
        std::vector<int> rets(n, -1);
        std::atomic<int> waiting(n);
        std::vector<std::thread> threads;
        for (int t = 0; t < n; t++)
            threads.emplace_back([&, t] {
                waiting--;
                while (waiting.load() > 0)
                {
                }
                rets[t] = layer->forward(in, outs[t], opt);
            });
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < n; t++)
        {
            ASSERT_EQ(rets[t], 0) << "round " << round << " thread " << t;
            EXPECT_LT(maxDiffOfScale(values(outs[t]), want), 1e-4f) << "round " << round << " thread " << t;
        }
    }
}

TEST(FastVsReference, ConvolutionDepthWise)
{
    // Where group equals both channel counts, each channel has its own kernel. The row with 6
    // channels and 2 groups instead has 6 / 2 x 6 x 9 = 162 weights.
    const ConvCase cases[] = {
            {1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
            {7, 7, 8, 8, 3, 1, 1, 1, 8, 0},
            {8, 8, 9, 9, 3, 2, 1, 1, 9, 1},
            {9, 9, 7, 7, 5, 1, 1, 2, 7, 6},
            {33, 17, 4, 4, 3, 2, 1, 1, 4, 0},
            {127, 3, 2, 2, 3, 1, 1, 1, 2, 0},
            {128, 2, 3, 3, 5, 2, 1, 2, 3, 0},
            {20, 20, 5, 5, 3, 1, 2, 2, 5, 0},
            {19, 19, 3, 3, 3, 3, 1, 1, 3, 0},
            {8, 8, 8, 16, 3, 1, 1, 1, 4, 0}, // grouped, not depthwise
            {9, 7, 6, 6, 3, 2, 1, 1, 2, 1},
            {128, 128, 32, 32, 3, 1, 1, 1, 32, 6}, // enough work for several threads
    };
    uint32_t seed = 100;
    for (const ConvCase& k : cases)
        compareConv(42, k, seed++);
}

TEST(FastVsReference, MatrixProducts)
{
    // M, K, N at and just past the vector widths.
    const int sizes[][3] = {{1, 1, 1}, {7, 8, 9}, {8, 9, 7}, {9, 7, 8}, {6, 127, 16}, {12, 128, 17}, {127, 9, 128},
            {128, 300, 33}, {5, 1, 127}};
    uint32_t seed = 500;
    for (const auto& s : sizes)
    {
        int M = s[0], K = s[1], N = s[2];
        // Shapes are given width first, so this is M rows of K values.
        Mat A = randomMat({K, M}, seed++);
        Mat B = randomMat({N, K}, seed++);
        // Holds N rows of K, the layout a transposed right operand needs. It is separate random
        // data and not B turned round, which is fine because a case is compared only with its own
        // reference.
        Mat Bt = randomMat({K, N}, seed++);
        Mat W = randomMat({N * K}, seed++);
        Mat bias = randomMat({N}, seed++);
        // InnerProduct over rows of K, with bias and the given fused activation (0 for none).
        auto innerProduct = [&](int activation) {
            ParamDict p;
            p.set(0, N);
            p.set(1, 1);
            p.set(2, N * K);
            if (activation)
            {
                p.set(9, activation);
                p.set(10, ncnn_test::makeMat({2}, {1.f / 6, 0.5f}));
            }
            return p;
        };
        // Describes one product: the matrix layers take both operands as inputs, while the inner
        // product has its right operand and bias as weights.
        struct Case
        {
            const char* name;
            int type;
            ParamDict pd;
            std::vector<Mat> weights;
            std::vector<Mat> inputs;
        } cases[] = {
                {"matmul", 87, ParamDict(), {}, {A, B}},
                {"matmul transB", 87, [] { ParamDict p; p.set(0, 1); return p; }(), {}, {A, Bt}},
                {"gemm transB", 74, [] { ParamDict p; p.set(3, 1); return p; }(), {}, {A, Bt}},
                {"innerproduct batch", 15, innerProduct(0), {W, bias}, {A}},
                {"innerproduct batch hard swish", 15, innerProduct(6), {W, bias}, {A}},
        };
        for (auto& k : cases)
        {
            ncnn::Option ref;
            // Forces the plain loops for this case; the result is then reused for the available
            // kernel sets.
            ref.use_sgemm_convolution = false;
            ncnn_test::LayerRun want = runLayer(k.type, k.pd, k.weights, k.inputs, 1, ref);
            for (int isa : availableIsas())
            {
                IsaGuard guard(isa);
                ncnn::Option fast;
                // Three threads make the rows split unevenly, for example when M is 7 or 8.
                fast.num_threads = 3;
                ncnn_test::LayerRun got = runLayer(k.type, k.pd, k.weights, k.inputs, 1, fast);
                std::string what = std::string(k.name) + " isa " + std::to_string(isa) + " M=" + std::to_string(M)
                        + " K=" + std::to_string(K) + " N=" + std::to_string(N);
                ASSERT_EQ(want.ret, 0) << what;
                ASSERT_EQ(got.ret, 0) << what;
                EXPECT_EQ(ncnn_test::shapeOf(got.tops[0]), ncnn_test::shapeOf(want.tops[0])) << what;
                EXPECT_LT(ncnn_test::maxRelDiff(values(got.tops[0]), values(want.tops[0])), 1e-4f) << what;
            }
        }
    }
}

TEST(FastVsReference, ThreadCountFollowsOpenMp)
{
    ncnn::Option opt;
    // With num_threads left at its default, the count comes from OpenMP, hence 3; an explicit 2
    // then wins over it.
    omp_set_num_threads(3);
    EXPECT_EQ(ncnn::get_num_threads(opt), 3);
    opt.num_threads = 2;
    EXPECT_EQ(ncnn::get_num_threads(opt), 2);
    // The OpenMP setting outlives the test, so it is raised from 3 to the processor count for
    // whatever runs next.
    omp_set_num_threads(omp_get_num_procs());
}

TEST(FastVsReference, Deconvolution)
{
    const ConvCase cases[] = {
            {1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
            {7, 7, 8, 9, 2, 2, 1, 0, 1, 0},
            {8, 5, 9, 8, 3, 2, 1, 1, 1, 1},
            {9, 9, 7, 16, 4, 2, 1, 1, 1, 6},
            {16, 3, 17, 7, 3, 1, 2, 0, 1, 0},
            {5, 4, 130, 3, 2, 2, 1, 0, 1, 0},
            {6, 6, 4, 4, 3, 2, 1, 1, 4, 0}, // depthwise form (type 51 only)
            // Enough output for several threads, shared out by output rows: the detector's last
            // layer (one channel, sigmoid), overlapping taps, and dilated taps at stride 1.
            {600, 150, 8, 1, 2, 2, 1, 0, 1, 4},
            {300, 80, 4, 3, 3, 2, 1, 1, 1, 0},
            {200, 100, 4, 16, 3, 1, 2, 0, 1, 0},
    };
    uint32_t seed = 900;
    for (const ConvCase& k : cases)
    {
        if (k.group == 1)
            compareConv(8, k, seed);
        compareConv(51, k, seed + 1);
        seed += 2;
    }
}

// The vector exp behind sigmoid, swish and softmax against the C runtime's expf, on lengths at
// and past the vector widths, on random values and on the clamping edges.
TEST(FastVsReference, ExpActivations)
{
    // Values sit close to the limits of a float exp: it overflows just above 88.72, and below
    // about -87.34 the result is no longer a normal number. So -87 and -87.4 lie on either side of
    // the lower limit.
    const std::vector<float> edges = {-1000.f, -100.f, -88.5f, -87.4f, -87.f, -20.f, -1.f, -1e-6f, 0.f, 1e-6f, 0.5f,
            1.f, 20.f, 87.f, 88.3f, 88.5f, 100.f, 1000.f};
    std::vector<Mat> inputs;
    uint32_t seed = 1300;
    for (int n : {1, 7, 8, 9, 127, 128})
    {
        // n is the width in the one-, two- and three-dimensional inputs alike, so rows of n values
        // meet the vector loop and its remainder.
        inputs.push_back(randomMat({n}, seed++, -20.f, 20.f));
        inputs.push_back(randomMat({n, 3}, seed++, -5.f, 5.f));
        inputs.push_back(randomMat({n, 2, 3}, seed++, -30.f, 30.f));
    }
    inputs.push_back(ncnn_test::makeMat({(int)edges.size()}, edges));
    ParamDict lastAxis;
    // Axis -1 is the last one, so softmax normalises along rows whatever the number of dimensions.
    lastAxis.set(0, -1);
    lastAxis.set(1, 1);
    struct Case
    {
        const char* name;
        int type;
        ParamDict pd;
    } cases[] = {{"sigmoid", 30, ParamDict()}, {"swish", 73, ParamDict()}, {"softmax last axis", 32, lastAxis}};
    for (const Case& k : cases)
    {
        for (const Mat& in : inputs)
        {
            ncnn::Option ref;
            ref.use_sgemm_convolution = false;
            ncnn_test::LayerRun want = runLayer(k.type, k.pd, {}, {in}, 1, ref);
            for (int isa : availableIsas())
            {
                IsaGuard guard(isa);
                ncnn::Option fast;
                fast.num_threads = 2;
                ncnn_test::LayerRun got = runLayer(k.type, k.pd, {}, {in}, 1, fast);
                std::string what = std::string(k.name) + " isa " + std::to_string(isa) + " input "
                        + shapeText(ncnn_test::shapeOf(in));
                ASSERT_EQ(want.ret, 0) << what;
                ASSERT_EQ(got.ret, 0) << what;
                EXPECT_EQ(ncnn_test::shapeOf(got.tops[0]), ncnn_test::shapeOf(want.tops[0])) << what;
                // Much tighter than the 1e-4 used for convolutions, since no long sums of products
                // are involved here.
                EXPECT_LT(ncnn_test::maxRelDiff(values(got.tops[0]), values(want.tops[0])), 1e-6f) << what;
            }
        }
    }
}

// The fused sigmoid runs inside the GEMM tiles of a convolution.
TEST(FastVsReference, ConvolutionWithSigmoid)
{
    const ConvCase cases[] = {
            {9, 9, 5, 7, 3, 1, 1, 1, 1, 4},
            {40, 20, 16, 33, 1, 1, 1, 0, 1, 4},
    };
    // Activation 4 is the sigmoid. The 3x3 and 1x1 convolutions are followed by a depthwise one
    // and a deconvolution, so the fused form is checked in those layers too.
    compareConv(6, cases[0], 1400);
    compareConv(6, cases[1], 1401);
    compareConv(42, {9, 9, 6, 6, 3, 1, 1, 1, 6, 4}, 1402);
    compareConv(8, {7, 7, 8, 9, 2, 2, 1, 0, 1, 4}, 1403);
}

TEST(FastVsReference, FusedActivations)
{
    // Every activation type through the vector kernel against the layers' scalar form, on
    // lengths at and past the vector widths, with values across the thresholds.
    const float params[][2] = {{0.f, 0.f}, {0.f, 0.f}, {0.1f, 0.f}, {-0.5f, 0.75f}, {0.f, 0.f}, {0.f, 0.f},
            {1.f / 6, 0.5f}};
    for (int isa : availableIsas())
    {
        IsaGuard guard(isa);
        for (int type = 1; type <= 6; type++)
        {
            ncnn::ParamDict pd;
            pd.set(9, type);
            // The table is indexed by type, so its first row just fills place 0. Type 3, for
            // example, gets the bounds -0.5 and 0.75.
            pd.set(10, ncnn_test::makeMat({2}, {params[type][0], params[type][1]}));
            ncnn::FusedActivation act;
            ASSERT_EQ(act.load(pd), 0);
            for (int n : {1, 7, 8, 9, 127, 128})
            {
                // Past the hard-swish and clip bounds.
                Mat m = randomMat({n}, 900 + type * 10 + n, -8.f, 8.f);
                float* p = (float*)m.data;
                // Copied first, because apply_fast overwrites the same buffer through p and the
                // scalar results need the original values.
                std::vector<float> want(p, p + n);
                for (float& v : want)
                    v = act(v);
                act.apply_fast(p, (size_t)n);
                // The tolerance grows with the result: 1e-5 around 0 and 9e-5 for a value of 8.
                for (int i = 0; i < n; i++)
                    EXPECT_NEAR(p[i], want[(size_t)i], 1e-5f * (1.f + std::fabs(want[(size_t)i])))
                            << "isa " << isa << " type " << type << " n " << n << " i " << i;
            }
        }
    }
    // Stands outside the loop above because compareConv goes through the kernel sets with its own
    // guards, which must not be nested in another.
    for (int type = 1; type <= 6; type++)
    {
        compareConv(6, {9, 7, 8, 9, 1, 1, 1, 0, 1, type}, 950 + type);
        compareConv(6, {8, 9, 5, 13, 3, 1, 1, 1, 1, type}, 960 + type);
        compareConv(42, {9, 8, 7, 7, 3, 1, 1, 1, 7, type}, 970 + type);
    }
}

TEST(FastVsReference, VectorExp)
{
    for (int isa : availableIsas())
    {
        IsaGuard guard(isa);
        for (int n : {1, 7, 8, 9, 127, 128})
        {
            // The seed depends on n alone, so all kernel sets get the same numbers.
            Mat m = randomMat({n}, 1500 + n, -30.f, 30.f);
            const float* src = (const float*)m.data;
            std::vector<float> got((size_t)n);
            ncnn::exp_floats(src, got.data(), (size_t)n);
            // The bound scales with the result. At x = -30 the result is about 9e-14, and a fixed
            // bound of 1e-6 would accept even zero.
            for (int i = 0; i < n; i++)
                EXPECT_NEAR(got[(size_t)i], std::exp(src[i]), 1e-6f * std::exp(src[i]))
                        << "isa " << isa << " n " << n << " x " << src[i];
            // In place gives the same.
            std::vector<float> same(src, src + n);
            // Source and destination are the same buffer, so a kernel that reads a value after
            // overwriting it would show up. The comparison is exact, since the same kernel runs on
            // the same input.
            ncnn::exp_floats(same.data(), same.data(), (size_t)n);
            EXPECT_EQ(same, got) << "isa " << isa << " n " << n;
        }
    }
}
