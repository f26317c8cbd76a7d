#include "kernels.h"

#include <stdint.h>

#include <atomic>

#include "cpu.h"
#include "mat.h"
#include "parallel.h"

namespace ncnn {

namespace sse2 {
extern const IsaKernels kKernels;
}
namespace avx2 {
extern const IsaKernels kKernels;
}
namespace avx512 {
extern const IsaKernels kKernels;
}

namespace {

const IsaKernels* gForced = 0;

bool has_avx2_fma()
{
    return cpu_support_x86_avx2() && cpu_support_x86_fma();
}

bool has_avx512()
{
    return has_avx2_fma() && cpu_support_x86_avx512f();
}

const IsaKernels& detected()
{
    static const IsaKernels* k = has_avx512() ? &avx512::kKernels
            : has_avx2_fma()                  ? &avx2::kKernels
                                              : &sse2::kKernels;
    return *k;
}

int roundUp(int v, int n)
{
    return (v + n - 1) / n * n;
}

} // namespace

const IsaKernels& select_kernels()
{
    return gForced ? *gForced : detected();
}

bool set_kernel_isa(int isa)
{
    switch (isa)
    {
    case kIsaAuto: gForced = 0; return true;
    case kIsaBaseline: gForced = &sse2::kKernels; return true;
    case kIsaAvx2:
        if (!has_avx2_fma())
            return false;
        gForced = &avx2::kKernels;
        return true;
    case kIsaAvx512:
        if (!has_avx512())
            return false;
        gForced = &avx512::kKernels;
        return true;
    default: return false;
    }
}

void exp_floats(const float* src, float* dst, size_t n)
{
    select_kernels().exp(src, dst, n);
}

size_t gemm_packed_a_size(const IsaKernels& ks, int m, int k)
{
    return (size_t)roundUp(m, ks.mr) * (size_t)k;
}

void gemm_pack_a(const IsaKernels& ks, const float* a, int lda, int m, int k, float* out)
{
    ks.pack_a(a, lda, m, k, out);
}

namespace {

int gemmImpl(const IsaKernels& ks, const float* packed_a, int m, int k, const float* b, int ldb, int b_trans,
        PackBFunc pack_b, const void* pack_ctx, int n, float* c, int ldc, const float* bias_row, const float* bias_col,
        const Option& opt, TileEpilogue epilogue, const void* epilogue_ctx, const KernelActivation* act)
{
    if (act && act->type == 0)
        act = 0;
    if (m <= 0 || n <= 0 || k <= 0)
        return -1;
    // One core does a multiply-add in about 0.05 ns with SSE2, 0.025 ns with AVX2 and 0.012 ns
    // with AVX-512 (8, 16 and 32 columns a micro tile); storing an output takes about 0.2 ns and
    // packing an element of B 0.1 ns, or 0.6 ns gathered from im2col panels, which is most of the
    // time where k is small (a first layer of 3 channels, a 16 -> 32 1x1).
    const int64_t packCost = pack_b ? 6 : 1;
    int nt = parallel_threads(opt, (int64_t)m * n * k / (ks.nr / 4) + (int64_t)m * n * 2 + (int64_t)k * n * packCost);

    // Tiles of rows x columns: enough of them to keep every thread busy (about three each),
    // split along the columns first, since each tile packs its own slice of B; one thread
    // takes every row at once and so packs B once. Columns at most 512 a tile, so that the
    // packed slice of B stays in the second-level cache.
    const int want = nt > 1 ? nt * 3 : 1;
    const int nbMin = 4 * ks.nr;
    int nTiles = (n + nbMin - 1) / nbMin;
    if (nTiles > want)
        nTiles = want;
    int nb = roundUp((n + nTiles - 1) / nTiles, ks.nr);
    if (nb > 512)
        nb = 512;
    nTiles = (n + nb - 1) / nb;
    // Rows are split only as far as needed for one tile a thread: every row tile packs B again.
    const int mTilesWanted = nTiles >= nt ? 1 : (nt + nTiles - 1) / nTiles;
    int mb = roundUp((m + mTilesWanted - 1) / mTilesWanted, ks.mr);
    int mTiles = (m + mb - 1) / mb;
    int tiles = mTiles * nTiles;
    size_t bufSize = (size_t)kBlockK * roundUp(nb, ks.nr);
    auto tile = [&](int t, float* buf) {
        int mi = t / nTiles, ni = t % nTiles;
        int m0 = mi * mb, m1 = m0 + mb < m ? m0 + mb : m;
        int n0 = ni * nb, n1 = n0 + nb < n ? n0 + nb : n;
        ks.gemm_tile(packed_a, m, k, m0, m1, b, ldb, b_trans, pack_b, pack_ctx, n0, n1, c, ldc, bias_row, bias_col,
                act, buf);
        if (epilogue)
            epilogue(epilogue_ctx, c, ldc, m0, m1, n0, n1);
    };
    if (nt <= 1 || tiles <= 1)
    {
        float* buf = (float*)parallel_scratch(bufSize * sizeof(float));
        if (!buf)
            return -100;
        for (int t = 0; t < tiles; t++)
            tile(t, buf);
        return 0;
    }

    std::atomic<bool> failed(false);
    int ret = parallel_for(nt, tiles, [&](int t) {
        float* buf = (float*)parallel_scratch(bufSize * sizeof(float));
        if (buf)
            tile(t, buf);
        else
            failed.store(true, std::memory_order_relaxed);
    });
    return ret || failed.load() ? -100 : 0;
}

} // namespace

int gemm(const IsaKernels& ks, const float* packed_a, int m, int k, const float* b, int ldb, int b_trans, int n,
        float* c, int ldc, const float* bias_row, const float* bias_col, const Option& opt, TileEpilogue epilogue,
        const void* epilogue_ctx, const KernelActivation* act)
{
    return gemmImpl(ks, packed_a, m, k, b, ldb, b_trans, 0, 0, n, c, ldc, bias_row, bias_col, opt, epilogue,
            epilogue_ctx, act);
}

int gemm_pack_b(const IsaKernels& ks, const float* packed_a, int m, int k, PackBFunc pack_b, const void* pack_ctx,
        int n, float* c, int ldc, const float* bias_row, const float* bias_col, const Option& opt,
        TileEpilogue epilogue, const void* epilogue_ctx, const KernelActivation* act)
{
    return gemmImpl(ks, packed_a, m, k, 0, 0, 0, pack_b, pack_ctx, n, c, ldc, bias_row, bias_col, opt, epilogue,
            epilogue_ctx, act);
}

} // namespace ncnn
