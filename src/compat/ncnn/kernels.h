#ifndef NCNN_KERNELS_H
#define NCNN_KERNELS_H

#include <stddef.h>

#include "option.h"

namespace ncnn {

// One channel of a depthwise convolution over an already padded plane. slack is the number of
// floats that may be read past the end of the plane (their values do not matter).
typedef void (*DepthwiseKernel)(const float* src, int srcw, float* dst, int outw, int outh, const float* kernel,
        int kernel_w, int kernel_h, int dilation_w, int dilation_h, int stride_w, int stride_h, float bias, int slack);

// Slack to allocate after a plane handed to the depthwise kernel.
const int kDepthwiseSlack = 64;

// The vector kernels of one instruction set. They live in translation units compiled for that
// set and use nothing from the standard library, so no inline function compiled for a wider
// set can be picked by the linker for baseline code.
// Supplies a slice of the B operand already packed: rows [k0, k0+kc), columns [n0, n1), in
// panels of nr columns (k-major inside a panel), zero beyond n1. Lets a caller build B on the fly.
typedef void (*PackBFunc)(const void* ctx, int k0, int kc, int n0, int n1, int nr, float* out);

// An activation the vector kernels apply, with the type codes of the layers' fused activation:
// 0 none, 1 ReLU, 2 leaky ReLU (p0 slope), 3 clip [p0, p1], 4 sigmoid, 6 hard swish
// x * clamp(x * p0 + p1, 0, 1). Type 5 (mish) has no vector form.
struct KernelActivation
{
    int type;
    float p0;
    float p1;
};

// True when the vector kernels implement the activation type.
inline bool kernel_activation_supported(int type)
{
    return type >= 0 && type <= 6 && type != 5;
}

struct IsaKernels
{
    const char* name;
    int mr; // rows of A per micro tile
    int nr; // columns of B per micro tile
    // A is M x K (row stride lda); out holds ceil(M/mr)*mr*K floats, zero-padded rows.
    void (*pack_a)(const float* a, int lda, int m, int k, float* out);
    // C[m0..m1) x [n0..n1) = packedA * B (+ bias_row[m] + bias_col[n]). B is K x N with row
    // stride ldb, or N x K when b_trans. buf holds kBlockK * round_up(n1-n0, nr) floats.
    // With pack_b set, B comes from it and b, ldb, b_trans are unused.
    // act (supported types only, or null) is applied as the finished tile is stored.
    void (*gemm_tile)(const float* packed_a, int m, int k, int m0, int m1, const float* b, int ldb, int b_trans,
            PackBFunc pack_b, const void* pack_ctx, int n0, int n1, float* c, int ldc, const float* bias_row,
            const float* bias_col, const KernelActivation* act, float* buf);
    DepthwiseKernel depthwise;
    // In place, with a vector exp accurate to a few ulp (the C runtime's expf is slow under
    // Wine): sigmoid 1/(1+e^-x), swish x/(1+e^-x), softmax over n contiguous floats.
    void (*sigmoid)(float* p, size_t n);
    void (*swish)(float* p, size_t n);
    void (*softmax)(float* p, int n);
    // In place over n floats; a supported type only.
    void (*activate)(float* p, size_t n, const KernelActivation& act);
    // dst = e^src (src == dst allowed), with the same vector exp.
    void (*exp)(const float* src, float* dst, size_t n);
    // Winograd F(4x4, 3x3) over a run of tiles along a row, tile j's 6x6 input patch at
    // src[4 * j] (rows srcw apart). Both run in steps of up to kWinogradStep tiles: they read
    // (and the input transform writes) whole steps, up to kWinogradStep - 1 tiles past the run,
    // and the input transform reads 4 floats more in each row.
    // Input: element (a, b) of tile j's B^T d B to out[(a * 6 + b) * ostride + j].
    void (*winograd43_input)(const float* src, int srcw, int tiles, float* out, size_t ostride);
    // Output: A^T m A + bias, then act (a supported type, or null), from in[(a * 6 + b) *
    // istride + j] to dst[r * dstw + 4 * j + c] for r < rows and 4 * j + c < cols.
    void (*winograd43_output)(const float* in, size_t istride, int tiles, float bias, const KernelActivation* act,
            float* dst, int dstw, int rows, int cols);
};

// The widest step of the Winograd transforms, in tiles.
const int kWinogradStep = 8;

// e^x of n floats with the vector kernels (a few ulp; inputs clamped to [-87.3, 88.4]): the
// C runtime's expf costs about 54 ns under Wine, ten times glibc's.
void exp_floats(const float* src, float* dst, size_t n);

// The K extent of one packed panel of B.
const int kBlockK = 256;

enum KernelIsa
{
    kIsaAuto = 0,
    kIsaBaseline = 1,
    kIsaAvx2 = 2,
    kIsaAvx512 = 3,
};

// The widest set this CPU runs, unless overridden.
const IsaKernels& select_kernels();
// Forces a set (kIsaAuto restores detection); returns false when the CPU lacks it.
bool set_kernel_isa(int isa);

// Packs A (M x K, row stride lda) for gemm() with the given kernels; the buffer holds
// gemm_packed_a_size floats. A must be packed and multiplied with the same kernels.
size_t gemm_packed_a_size(const IsaKernels& ks, int m, int k);
void gemm_pack_a(const IsaKernels& ks, const float* a, int lda, int m, int k, float* out);
// Finishes rows [m0, m1) x columns [n0, n1) of C once they are complete (an activation), on
// the thread that computed them: no second parallel pass over C.
typedef void (*TileEpilogue)(const void* ctx, float* c, int ldc, int m0, int m1, int n0, int n1);

// C (M x N, row stride ldc) = packedA * B + biases, spread over threads when large enough.
// act, when given, is applied by the micro kernel as it stores (before the epilogue).
int gemm(const IsaKernels& ks, const float* packed_a, int m, int k, const float* b, int ldb, int b_trans, int n,
        float* c, int ldc, const float* bias_row, const float* bias_col, const Option& opt, TileEpilogue epilogue = 0,
        const void* epilogue_ctx = 0, const KernelActivation* act = 0);
// The same with B produced by pack_b.
int gemm_pack_b(const IsaKernels& ks, const float* packed_a, int m, int k, PackBFunc pack_b, const void* pack_ctx,
        int n, float* c, int ldc, const float* bias_row, const float* bias_col, const Option& opt,
        TileEpilogue epilogue = 0, const void* epilogue_ctx = 0, const KernelActivation* act = 0);

} // namespace ncnn

#endif // NCNN_KERNELS_H
