/*
 * Runs single math layers on tiny inputs and compares the results with values worked out by hand
 * or by a simple formula. Each test fills a table of MathCase rows and passes it to runCases,
 * which builds and runs the layer through runLayer and checks return code, shape and values.
 * Configurations that a layer must refuse are run separately afterwards and need a nonzero return
 * code. In params, the first list holds integer parameters by key and the second holds floats.
 */
#include <float.h>
#include <gtest/gtest.h>

#include <cmath>

#include "layer_test_util.h"
#include "test_util.h"

using ncnn::Mat;
using ncnn::ParamDict;
using namespace ncnn_test;

namespace {

// Type ids as runLayer takes them. They have to agree with the library's own numbering, since
// another id would select another layer.
enum
{
    kBatchNorm = 2,
    kDeconvolution = 8,
    kEltwise = 10,
    kInnerProduct = 15,
    kReduction = 25,
    kSoftmax = 32,
    kUnaryOp = 41,
    kConvolutionDepthWise = 42,
    kInterp = 50,
    kDeconvolutionDepthWise = 51,
    kGemm = 74,
    kLayerNorm = 76,
    kMatMul = 87,
};

// One table row. The weights go in the order the layer reads them, and shape lists extents
// innermost first, so {3, 2} means two rows of three.
struct MathCase
{
    const char* name;
    int type;
    ParamDict pd;
    std::vector<Mat> weights;
    std::vector<Mat> inputs;
    std::vector<int> shape;
    std::vector<float> want;
};

// Runs each case with use_sgemm_convolution off and then on, so both settings must meet the same
// expectation. ASSERT returns from the current function, so a failing layer drops the remaining
// cases here, while the calling test continues with its own checks.
void runCases(std::vector<MathCase>& cases, float tol = 1e-5f)
{
    for (MathCase& k : cases)
    {
        for (bool fast : {false, true})
        {
            ncnn::Option opt;
            opt.use_sgemm_convolution = fast;
            LayerRun r = runLayer(k.type, k.pd, k.weights, k.inputs, 1, opt);
            std::string what = std::string(k.name) + (fast ? " (fast)" : " (reference)");
            ASSERT_EQ(r.ret, 0) << what;
            EXPECT_EQ(shapeOf(r.tops[0]), k.shape) << what;
            expectNear(values(r.tops[0]), k.want, tol, what);
        }
    }
}

// Subtracting the maximum first makes the largest exponent 0, so exp cannot overflow, and the
// ratios stay the same. {1, 0} gives the terms 1 and 0.368, the sum 1.368 and the result 0.731 and
// 0.269.
std::vector<float> softmax(std::vector<float> v)
{
    float mx = -FLT_MAX, sum = 0.f;
    for (float x : v)
        mx = std::max(mx, x);
    for (float& x : v)
        sum += (x = std::exp(x - mx));
    for (float& x : v)
        x /= sum;
    return v;
}

} // namespace

TEST(MathLayers, Softmax)
{
    std::vector<float> r0 = softmax({1, 2, 3}), r1 = softmax({0, 0, 5});
    // These are the columns of the rows {1, 2, 3} and {0, 0, 5}. Expected values are listed row by
    // row, so the column cases take element 0 of c0, c1 and c2 before element 1.
    std::vector<float> c0 = softmax({1, 0}), c1 = softmax({2, 0}), c2 = softmax({3, 5});
    // Key 0 is the axis, counted from the outermost, so the default 0 works across rows in 2-D and
    // across channels in 3-D. Key 1 is the fixbug0 flag that has to accompany an explicit axis.
    std::vector<MathCase> cases = {
            {"1-D", kSoftmax, params({}), {}, {makeMat({3}, {1, 2, 3})}, {3}, r0},
            {"2-D rows", kSoftmax, params({{0, 1}, {1, 1}}), {}, {makeMat({3, 2}, {1, 2, 3, 0, 0, 5})}, {3, 2},
                    {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2]}},
            {"2-D columns", kSoftmax, params({}), {}, {makeMat({3, 2}, {1, 2, 3, 0, 0, 5})}, {3, 2},
                    {c0[0], c1[0], c2[0], c0[1], c1[1], c2[1]}},
            {"3-D channels", kSoftmax, params({}), {}, {makeMat({3, 1, 2}, {1, 2, 3, 0, 0, 5})}, {3, 1, 2},
                    {c0[0], c1[0], c2[0], c0[1], c1[1], c2[1]}},
            {"3-D width", kSoftmax, params({{0, 2}, {1, 1}}), {}, {makeMat({3, 1, 2}, {1, 2, 3, 0, 0, 5})}, {3, 1, 2},
                    {r0[0], r0[1], r0[2], r1[0], r1[1], r1[2]}},
    };
    runCases(cases);
    EXPECT_NE(runLayer(kSoftmax, params({{0, 1}}), {}, {makeMat({3, 2}, {})}).ret, 0) << "axis without fixbug0";
}

TEST(MathLayers, Reduction)
{
    Mat x = makeMat({3, 2}, {1, -2, 3, 4, 5, -6});
    // Key 1 at 0 turns off reducing over everything, key 3 lists the axes and key 5 is fixbug0.
    // Axis 1 of a 2-D blob is w, which gives 1 - 2 + 3 = 2 and 4 + 5 - 6 = 3.
    ParamDict overW = with(params({{1, 0}, {5, 1}}), 3, intArray({1}));
    std::vector<MathCase> cases = {
            {"sum all", kReduction, params({}), {}, {x}, {1}, {5}},
            {"asum", kReduction, params({{0, 1}}), {}, {x}, {1}, {21}},
            {"sumsq", kReduction, params({{0, 2}}), {}, {x}, {1}, {91}},
            {"mean with coeff", kReduction, params({{0, 3}}, {{2, 2.f}}), {}, {x}, {1}, {5.f / 6 * 2}},
            {"max", kReduction, params({{0, 4}}), {}, {x}, {1}, {5}},
            {"min", kReduction, params({{0, 5}}), {}, {x}, {1}, {-6}},
            {"prod", kReduction, params({{0, 6}}), {}, {x}, {1}, {720}},
            {"l2", kReduction, params({{0, 8}}), {}, {x}, {1}, {std::sqrt(91.f)}},
            {"logsumexp", kReduction, params({{0, 10}}), {}, {makeMat({2}, {0, 0})}, {1}, {std::log(2.f)}},
            {"sum over w", kReduction, overW, {}, {x}, {2}, {2, 3}},
            {"mean over h keepdims", kReduction, with(params({{0, 3}, {1, 0}, {4, 1}, {5, 1}}), 3, intArray({0})), {},
                    {x}, {3, 1}, {2.5f, 1.5f, -1.5f}},
    };
    runCases(cases, 1e-4f);
    EXPECT_NE(runLayer(kReduction, with(params({{1, 0}}), 3, intArray({0})), {}, {x}).ret, 0) << "axes without fixbug0";
}

TEST(MathLayers, EltwiseBatchNormUnary)
{
    Mat a = makeMat({2, 1, 2}, {1, 2, 3, 4});
    Mat b = makeMat({2, 1, 2}, {10, 20, 30, 40});
    ParamDict weighted = params({{0, 1}});
    weighted.set(1, makeMat({2}, {0.5f, -1.f}));
    // The weighted sum starts with 0.5 * 1 - 10 = -9.5. Batchnorm computes (x - mean) / sqrt(var)
    // * slope + bias, so channel 0 turns 2 into (2 - 1) / 2 * 2 = 1 and channel 1 turns 3 into 3 +
    // 5 = 8. Rounding sends ties to the even neighbour: 1.5 and 2.5 both give 2.
    std::vector<MathCase> cases = {
            {"prod", kEltwise, params({{0, 0}}), {}, {a, b}, {2, 1, 2}, {10, 40, 90, 160}},
            {"sum", kEltwise, params({{0, 1}}), {}, {a, b}, {2, 1, 2}, {11, 22, 33, 44}},
            {"weighted sum", kEltwise, weighted, {}, {a, b}, {2, 1, 2}, {-9.5f, -19, -28.5f, -38}},
            {"max", kEltwise, params({{0, 2}}), {}, {b, a}, {2, 1, 2}, {10, 20, 30, 40}},
            // slope, mean, var, bias per channel.
            {"batchnorm", kBatchNorm, params({{0, 2}}, {{1, 0.f}}),
                    {makeMat({2}, {2, 1}), makeMat({2}, {1, 0}), makeMat({2}, {4, 1}), makeMat({2}, {0, 5})}, {a},
                    {2, 1, 2}, {0, 1, 8, 9}},
            {"unary sqrt", kUnaryOp, params({{0, 5}}), {}, {makeMat({3}, {4, 9, 2})}, {3}, {2, 3, std::sqrt(2.f)}},
            {"unary round half even", kUnaryOp, params({{0, 18}}), {}, {makeMat({4}, {0.5f, 1.5f, 2.5f, -0.5f})}, {4},
                    {0, 2, 2, 0}},
            {"unary sign", kUnaryOp, params({{0, 20}}), {}, {makeMat({3}, {-3, 0, 2})}, {3}, {-1, 0, 1}},
            {"unary reciprocal", kUnaryOp, params({{0, 15}}), {}, {makeMat({2}, {4, -0.5f})}, {2}, {0.25f, -2}},
    };
    runCases(cases);
    EXPECT_NE(runLayer(kEltwise, params({}), {}, {a, makeMat({2, 2}, {})}).ret, 0) << "shapes differ";
    EXPECT_NE(runLayer(kUnaryOp, params({{0, 28}}), {}, {a}).ret, 0) << "unknown op";
}

TEST(MathLayers, LayerNorm)
{
    // Rows {1,2,3} and {2,4,6}: mean 2 / 4, variance 2/3 / 8/3.
    float s0 = 1.f / std::sqrt(2.f / 3 + 1e-5f), s1 = 1.f / std::sqrt(8.f / 3 + 1e-5f);
    Mat gamma = makeMat({3}, {1, 2, 1}), beta = makeMat({3}, {0, 0, 10});
    // Key 0 is how many values are normalized together: 3 takes each row alone, 6 takes the whole
    // 3x2 plane, with mean 2 and variance 1. Key 2 at 0 drops gamma and beta, so that case passes
    // no weights.
    std::vector<MathCase> cases = {
            {"rows with affine", kLayerNorm, params({{0, 3}}, {{1, 1e-5f}}), {gamma, beta},
                    {makeMat({3, 2}, {1, 2, 3, 2, 4, 6})}, {3, 2}, {-s0, 0, s0 + 10, -2 * s1, 0, 2 * s1 + 10}},
            {"plane without affine", kLayerNorm, params({{0, 6}, {2, 0}}, {{1, 1e-5f}}), {},
                    {makeMat({3, 2, 1}, {1, 1, 1, 3, 3, 3})}, {3, 2, 1}, {-1, -1, -1, 1, 1, 1}},
    };
    runCases(cases, 1e-3f);
    EXPECT_NE(runLayer(kLayerNorm, params({{0, 4}}), {gamma, beta}, {makeMat({3, 2}, {})}).ret, 0);
}

TEST(MathLayers, MatrixProducts)
{
    // A 2x3 (rows {1,2,3},{4,5,6}), B 3x2 (rows {1,0},{0,1},{1,1}) -> {4,5},{10,11}.
    Mat A = makeMat({3, 2}, {1, 2, 3, 4, 5, 6});
    Mat B = makeMat({2, 3}, {1, 0, 0, 1, 1, 1});
    Mat Bt = makeMat({3, 2}, {1, 0, 1, 0, 1, 1});
    // A constant B is read from the weights instead of the inputs, so its extents must be stated:
    // 2 columns in key 8 and 3 rows in key 9.
    ParamDict gemmConstB = params({{5, 1}, {8, 2}, {9, 3}});
    // In gemm, alpha scales C too: 2 * (4 + 0.5 * 2) = 10, not 2 * 4 + 0.5 * 2 = 9. The extents of
    // C decide its broadcast: w 1 adds one value per row, h 1 one per column. In the innerproduct
    // batch, {-4, -1, 0} yields -3 twice, and the activation chosen by key 9 clamps both to 0.
    std::vector<MathCase> cases = {
            {"matmul", kMatMul, params({}), {}, {A, B}, {2, 2}, {4, 5, 10, 11}},
            {"matmul transB", kMatMul, params({{0, 1}}), {}, {A, Bt}, {2, 2}, {4, 5, 10, 11}},
            {"matmul vector A", kMatMul, params({}), {}, {makeMat({3}, {1, 1, 1}), B}, {2}, {2, 2}},
            {"matmul vector B", kMatMul, params({}), {}, {A, makeMat({3}, {1, 0, 1})}, {2}, {4, 10}},
            {"matmul batched with broadcast B", kMatMul, params({}), {},
                    {makeMat({3, 2, 2}, {1, 2, 3, 4, 5, 6, 0, 0, 1, 0, 0, 0}), B}, {2, 2, 2}, {4, 5, 10, 11, 1, 1, 0, 0}},
            {"gemm", kGemm, params({}), {}, {A, B}, {2, 2}, {4, 5, 10, 11}},
            {"gemm alpha beta per-row C", kGemm, params({}, {{0, 2.f}, {1, 0.5f}}), {},
                    {A, B, makeMat({1, 2}, {2, 4})}, {2, 2}, {10, 12, 24, 26}},
            {"gemm per-column C", kGemm, params({}), {}, {A, B, makeMat({2, 1}, {1, -1})}, {2, 2}, {5, 4, 11, 10}},
            {"gemm scalar C", kGemm, params({}), {}, {A, B, makeMat({1}, {1})}, {2, 2}, {5, 6, 11, 12}},
            {"gemm transA", kGemm, params({{2, 1}}), {}, {makeMat({2, 3}, {1, 4, 2, 5, 3, 6}), B}, {2, 2},
                    {4, 5, 10, 11}},
            {"gemm constant B", kGemm, gemmConstB, {B}, {A}, {2, 2}, {4, 5, 10, 11}},
            {"gemm output transpose", kGemm, params({{14, 1}}), {}, {A, B}, {2, 2}, {4, 10, 5, 11}},
            // weight rows {1,0,1}, {0,2,0}; bias {1,-1}.
            {"innerproduct vector", kInnerProduct, params({{0, 2}, {1, 1}, {2, 6}}),
                    {makeMat({6}, {1, 0, 1, 0, 2, 0}), makeMat({2}, {1, -1})}, {makeMat({3, 1, 1}, {1, 2, 3})}, {2},
                    {5, 3}},
            {"innerproduct batch", kInnerProduct, params({{0, 2}, {1, 1}, {2, 6}, {9, 1}}),
                    {makeMat({6}, {1, 0, 1, 0, 2, 0}), makeMat({2}, {1, -1})}, {makeMat({3, 2}, {1, 2, 3, -4, -1, 0})},
                    {2, 2}, {5, 3, 0, 0}},
    };
    runCases(cases);
    EXPECT_NE(runLayer(kMatMul, params({}), {}, {A, A}).ret, 0) << "inner extents differ";
    // 6 weights for 2 outputs imply 3 inputs, so an input of 4 values has to fail.
    EXPECT_NE(runLayer(kInnerProduct, params({{0, 2}, {2, 6}}), {makeMat({6}, {})}, {makeMat({4}, {})}).ret, 0);
    EXPECT_NE(runLayer(kGemm, params({{5, 1}}), {B}, {A}).ret, 0) << "constant without extents";
}

TEST(MathLayers, Interp)
{
    Mat x = makeMat({2, 2, 1}, {0, 1, 2, 3});
    // Keys 3 and 4 give the output height and width; float keys 1 and 2 give scales instead. With
    // aligned corners the step is (2 - 1) / (3 - 1) = 0.5, so the middle column is 2. A vector
    // turns each element into a constant plane. Cubic weights sum to 1, so a constant input stays
    // constant, edges included.
    std::vector<MathCase> cases = {
            {"nearest x2", kInterp, params({{0, 1}}, {{1, 2.f}, {2, 2.f}}), {}, {x}, {4, 4, 1},
                    {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}},
            // Half-pixel mapping: columns at -0.25, 0.25, 0.75, 1.25 -> clamped.
            {"bilinear x2", kInterp, params({{0, 2}, {3, 2}, {4, 4}}), {}, {makeMat({2, 1, 1}, {0, 4})}, {4, 2, 1},
                    {0, 1, 3, 4, 0, 1, 3, 4}},
            {"bilinear align corners", kInterp, params({{0, 2}, {3, 1}, {4, 3}, {6, 1}}), {},
                    {makeMat({2, 1, 1}, {0, 4})}, {3, 1, 1}, {0, 2, 4}},
            {"bilinear 2-D resizes w only", kInterp, params({{0, 2}, {3, 5}, {4, 4}}), {}, {makeMat({2, 1}, {0, 4})},
                    {4, 1}, {0, 1, 3, 4}},
            {"vector to planes", kInterp, params({{0, 1}, {3, 2}, {4, 1}}), {}, {makeMat({2}, {7, 8})}, {1, 2, 2},
                    {7, 7, 8, 8}},
            {"same size passes through", kInterp, params({{0, 2}}), {}, {x}, {2, 2, 1}, {0, 1, 2, 3}},
            {"bicubic constant", kInterp, params({{0, 3}, {3, 3}, {4, 5}}), {}, {makeMat({2, 2, 1}, {5, 5, 5, 5})},
                    {5, 3, 1}, std::vector<float>(15, 5.f)},
    };
    runCases(cases);
    EXPECT_NE(runLayer(kInterp, params({{0, 4}}), {}, {x}).ret, 0) << "unknown resize type";
}

TEST(MathLayers, DeconvolutionAndDepthwise)
{
    // 2x2 input {1,2,3,4}, kernel 2x2 of ones, stride 2: every input pixel becomes a 2x2 block.
    Mat x = makeMat({2, 2, 1}, {1, 2, 3, 4});
    // Before cropping, an output side is (in - 1) * stride + kernel. The 3x3 kernel gives 4x4, and
    // pad 1 keeps the 2x2 centre, where the four pixels overlap: 1 + 2 + 3 + 4 = 10. An output
    // size of 3 with pad -233 drops the surplus row and column at the bottom and right. Depthwise
    // weights lie group after group, here an identity kernel and then nine ones.
    std::vector<MathCase> cases = {
            {"deconv stride 2", kDeconvolution, params({{0, 1}, {1, 2}, {3, 2}, {6, 4}}), {makeMat({4}, {1, 1, 1, 1})},
                    {x}, {4, 4, 1}, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
            // Not flipped: weight (0,0) lands on the top-left of each pixel's footprint.
            {"deconv stride 1 overlap", kDeconvolution, params({{0, 1}, {1, 2}, {5, 1}, {6, 4}}),
                    {makeMat({4}, {1, 0, 0, 0}), makeMat({1}, {10})}, {x}, {3, 3, 1}, {11, 12, 10, 13, 14, 10, 10, 10, 10}},
            {"deconv pad crop", kDeconvolution, params({{0, 1}, {1, 3}, {4, 1}, {6, 9}}),
                    {makeMat({9}, std::vector<float>(9, 1.f))}, {x}, {2, 2, 1}, {10, 10, 10, 10}},
            {"deconv output size same upper", kDeconvolution,
                    params({{0, 1}, {1, 2}, {3, 2}, {4, -233}, {6, 4}, {20, 3}, {21, 3}}), {makeMat({4}, {1, 1, 1, 1})},
                    {x}, {3, 3, 1}, {1, 1, 2, 1, 1, 2, 3, 3, 4}},
            {"deconv depthwise", kDeconvolutionDepthWise, params({{0, 2}, {1, 1}, {6, 2}, {7, 2}}),
                    {makeMat({2}, {2, -1})}, {makeMat({1, 1, 2}, {3, 5})}, {1, 1, 2}, {6, -5}},
            {"depthwise 3x3", kConvolutionDepthWise, params({{0, 2}, {1, 3}, {4, 1}, {6, 18}, {7, 2}}),
                    {makeMat({18}, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
                    {makeMat({2, 2, 2}, {1, 2, 3, 4, 1, 1, 1, 1})}, {2, 2, 2}, {1, 2, 3, 4, 4, 4, 4, 4}},
    };
    runCases(cases);
}
