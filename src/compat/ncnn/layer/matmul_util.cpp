/*
 * Provides a matrix product and a matrix-vector product on raw float buffers. matmul_2d either
 * runs a plain triple loop or packs A into a temporary buffer for gemm, while matvec shares its
 * rows among threads and gets each output from dot.
 */
#include "matmul_util.h"

#include "../kernels.h"
#include "../mat.h"
#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

int matmul_2d(const float* a, int lda, int m, int k, const float* b, int ldb, int b_trans, int n, float* c, int ldc,
        const Option& opt)
{
    if (m <= 0 || n <= 0 || k <= 0)
        return -1;
    if (!opt.use_sgemm_convolution)
    {
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++)
            {
                float sum = 0.f;
                for (int kk = 0; kk < k; kk++)
                    sum += a[(size_t)i * lda + kk] * (b_trans ? b[(size_t)j * ldb + kk] : b[(size_t)kk * ldb + j]);
                c[(size_t)i * ldc + j] = sum;
            }
        return 0;
    }
    const IsaKernels& ks = select_kernels();
    float* packed = (float*)fastMalloc(gemm_packed_a_size(ks, m, k) * sizeof(float));
    if (!packed)
        return -100;
    gemm_pack_a(ks, a, lda, m, k, packed);
    // The result is kept in ret so that the packed buffer is freed whether or not gemm succeeds.
    int ret = gemm(ks, packed, m, k, b, ldb, b_trans, n, c, ldc, 0, 0, opt);
    fastFree(packed);
    return ret;
}

namespace {

float dot(const float* a, const float* b, int k)
{
    // Eight partial sums so the compiler can keep them in one vector register.
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int i = 0;
    for (; i + 8 <= k; i += 8)
        for (int t = 0; t < 8; t++)
            s[t] += a[i + t] * b[i + t];
    float sum = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    // The tail takes what is left over: with k = 19, two rounds of eight cover 16 elements and
    // three are added here.
    for (; i < k; i++)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

void matvec(const float* w, int n, int k, const float* x, const float* bias, float* out, const Option& opt)
{
    int nt = loop_threads(opt, (int64_t)n * k);
    // Each index writes its own out[i], so the rows need no locking.
    parallel_for(nt, (int)n, [&](int i) {
        out[i] = (bias ? bias[i] : 0.f) + dot(w + (size_t)i * k, x, k);
    });
}

} // namespace ncnn
