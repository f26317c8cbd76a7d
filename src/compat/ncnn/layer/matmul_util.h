#ifndef NCNN_LAYER_MATMUL_UTIL_H
#define NCNN_LAYER_MATMUL_UTIL_H

#include "../option.h"

namespace ncnn {

// C (M x N, row stride ldc) = A (M x K, row stride lda) * B, with B K x N (row stride ldb) or,
// when b_trans, N x K. Uses the blocked kernels unless opt turns them off.
int matmul_2d(const float* a, int lda, int m, int k, const float* b, int ldb, int b_trans, int n, float* c, int ldc,
        const Option& opt);

// out[i] = bias[i] + dot(w row i, x) for n rows of length k; bias may be null.
void matvec(const float* w, int n, int k, const float* x, const float* bias, float* out, const Option& opt);

} // namespace ncnn

#endif
