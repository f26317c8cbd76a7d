// The body of the per-instruction-set kernels; included once per set inside its own namespace.
// Plain loops here are vectorised by the compiler for the set; the GEMM micro kernel uses
// intrinsics. Nothing from the C++ standard library is used (see kernels.h).

#ifndef KR_ISA_NAMESPACE
#error "include from a kernels_<isa>.cpp"
#endif

#include <stddef.h>

#if defined(__AVX512F__)
#include <immintrin.h>
// Sixteen accumulators, two B vectors and one broadcast take 19 of the 32 registers AVX-512 has.
// The value 8 also selects the 512-bit GemmVec below, so the two must change together.
#define KR_MR 8
#define KR_NR 32
#elif defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
// Twelve accumulators, two B vectors and one broadcast take 15 of the 16 registers; one more row
// would spill accumulators to memory in the inner loop.
#define KR_MR 6
#define KR_NR 16
#else
#include <emmintrin.h>
#define KR_MR 4
#define KR_NR 8
#endif

namespace ncnn {
namespace KR_ISA_NAMESPACE {

namespace {

// Depth of one GEMM block: gemmTile walks k in steps of this, so k = 600 runs as 256, 256 and 88.
// It also bounds how much of B is packed into buf at a time.
const int kKc = 256;

inline int minInt(int a, int b)
{
    return a < b ? a : b;
}

// The element-wise kernels use 8 floats a vector from AVX2 up: the AVX-512 set differs in
// its GEMM micro kernel only.
#if defined(__AVX2__) && defined(__FMA__)
typedef __m256 VecF;
#define KR_VL 8
inline VecF vload(const float* p) { return _mm256_loadu_ps(p); }
inline void vstore(float* p, VecF v) { _mm256_storeu_ps(p, v); }
inline VecF vset1(float v) { return _mm256_set1_ps(v); }
inline VecF vbroadcast(const float* p) { return _mm256_broadcast_ss(p); }
inline VecF vfma(VecF a, VecF b, VecF c) { return _mm256_fmadd_ps(a, b, c); }
inline VecF vadd(VecF a, VecF b) { return _mm256_add_ps(a, b); }
inline VecF vsub(VecF a, VecF b) { return _mm256_sub_ps(a, b); }
inline VecF vmul(VecF a, VecF b) { return _mm256_mul_ps(a, b); }
inline VecF vdiv(VecF a, VecF b) { return _mm256_div_ps(a, b); }
inline VecF vmin(VecF a, VecF b) { return _mm256_min_ps(a, b); }
inline VecF vmax(VecF a, VecF b) { return _mm256_max_ps(a, b); }
inline VecF vround(VecF a) { return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline VecF vlt(VecF a, VecF b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline VecF vgt(VecF a, VecF b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
// Where mask is set a, elsewhere b.
inline VecF vselect(VecF mask, VecF a, VecF b) { return _mm256_blendv_ps(b, a, mask); }
// 2^n for integral n in [-126, 127].
inline VecF vpow2i(VecF n)
{
    __m256i e = _mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127));
    return _mm256_castsi256_ps(_mm256_slli_epi32(e, 23));
}
inline float vsum(VecF a)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
inline float vhmax(VecF a)
{
    __m128 s = _mm_max_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    s = _mm_max_ps(s, _mm_movehl_ps(s, s));
    s = _mm_max_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
// Every second float of p[0..15]: p[0], p[2], ..., p[14].
inline VecF vloadEven(const float* p)
{
    __m256 a = _mm256_loadu_ps(p);
    __m256 b = _mm256_loadu_ps(p + 8);
    __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); // a0 a2 b0 b2 | a4 a6 b4 b6
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
}
#else
typedef __m128 VecF;
#define KR_VL 4
inline VecF vload(const float* p) { return _mm_loadu_ps(p); }
inline void vstore(float* p, VecF v) { _mm_storeu_ps(p, v); }
inline VecF vset1(float v) { return _mm_set1_ps(v); }
inline VecF vbroadcast(const float* p) { return _mm_load1_ps(p); }
inline VecF vfma(VecF a, VecF b, VecF c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
inline VecF vadd(VecF a, VecF b) { return _mm_add_ps(a, b); }
inline VecF vsub(VecF a, VecF b) { return _mm_sub_ps(a, b); }
inline VecF vmul(VecF a, VecF b) { return _mm_mul_ps(a, b); }
inline VecF vdiv(VecF a, VecF b) { return _mm_div_ps(a, b); }
inline VecF vmin(VecF a, VecF b) { return _mm_min_ps(a, b); }
inline VecF vmax(VecF a, VecF b) { return _mm_max_ps(a, b); }
// Round to nearest through the integer conversion (the default rounding mode); |a| < 2^31.
inline VecF vround(VecF a) { return _mm_cvtepi32_ps(_mm_cvtps_epi32(a)); }
inline VecF vlt(VecF a, VecF b) { return _mm_cmplt_ps(a, b); }
inline VecF vgt(VecF a, VecF b) { return _mm_cmpgt_ps(a, b); }
inline VecF vselect(VecF mask, VecF a, VecF b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline VecF vpow2i(VecF n)
{
    __m128i e = _mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127));
    return _mm_castsi128_ps(_mm_slli_epi32(e, 23));
}
inline float vsum(VecF a)
{
    __m128 s = _mm_add_ps(a, _mm_movehl_ps(a, a));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
inline float vhmax(VecF a)
{
    __m128 s = _mm_max_ps(a, _mm_movehl_ps(a, a));
    s = _mm_max_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
inline VecF vloadEven(const float* p)
{
    return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
}
#endif

// Four vectors of KR_VL tiles each, from and to 4 * KR_VL contiguous floats holding the tiles'
// four values one after another: lane j of vector c is p[4 * j + c].
#if KR_VL == 8
inline void vtranspose4(VecF& r0, VecF& r1, VecF& r2, VecF& r3)
{
    // Within each 128-bit half.
    VecF t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    VecF t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}
inline void vdeinterleave4(const float* p, VecF& c0, VecF& c1, VecF& c2, VecF& c3)
{
    VecF l0 = _mm256_loadu_ps(p), l1 = _mm256_loadu_ps(p + 8), l2 = _mm256_loadu_ps(p + 16),
         l3 = _mm256_loadu_ps(p + 24);
    // Halves: tiles 0 4 / 1 5 / 2 6 / 3 7.
    c0 = _mm256_permute2f128_ps(l0, l2, 0x20);
    c1 = _mm256_permute2f128_ps(l0, l2, 0x31);
    c2 = _mm256_permute2f128_ps(l1, l3, 0x20);
    c3 = _mm256_permute2f128_ps(l1, l3, 0x31);
    vtranspose4(c0, c1, c2, c3);
}
inline void vinterleave4(float* p, VecF c0, VecF c1, VecF c2, VecF c3)
{
    vtranspose4(c0, c1, c2, c3); // halves: tiles 0 4 / 1 5 / 2 6 / 3 7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(c0, c1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(c2, c3, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(c0, c1, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(c2, c3, 0x31));
}
#else
inline void vdeinterleave4(const float* p, VecF& c0, VecF& c1, VecF& c2, VecF& c3)
{
    c0 = _mm_loadu_ps(p);
    c1 = _mm_loadu_ps(p + 4);
    c2 = _mm_loadu_ps(p + 8);
    c3 = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
}
inline void vinterleave4(float* p, VecF c0, VecF c1, VecF c2, VecF c3)
{
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(p, c0);
    _mm_storeu_ps(p + 4, c1);
    _mm_storeu_ps(p + 8, c2);
    _mm_storeu_ps(p + 12, c3);
}
#endif

// exp(x) to about 2 ulp: x = n ln2 + r with |r| <= ln2/2 (ln2 split in two so that the
// reduction is exact), e^r by a degree-7 polynomial (Cephes' coefficients), times 2^n. Inputs
// are clamped to the normal range (below -87.3 the result is the smallest normal, not 0); a
// NaN stays NaN (min and max return their second operand when one is NaN).
inline VecF vexp(VecF x)
{
    // x has to stay the second operand of both calls, or a NaN would turn into one of the bounds.
    // The lower bound leads to n = -126, the least exponent vpow2i can build.
    x = vmin(vset1(88.37626f), vmax(vset1(-87.33654f), x));
    // For x = 1 the product 1.44 rounds to n = 1, r is about 0.307, e^r about 1.359, and doubling
    // that gives 2.718.
    VecF n = vround(vmul(x, vset1(1.44269504088896341f)));
    VecF r = vfma(n, vset1(-0.693359375f), x);
    r = vfma(n, vset1(2.12194440e-4f), r);
    VecF p = vset1(1.9875691500e-4f);
    p = vfma(p, r, vset1(1.3981999507e-3f));
    p = vfma(p, r, vset1(8.3334519073e-3f));
    p = vfma(p, r, vset1(4.1665795894e-2f));
    p = vfma(p, r, vset1(1.6666665459e-1f));
    p = vfma(p, r, vset1(5.0000001201e-1f));
    // The last step joins the two lowest terms: p * r^2 + (r + 1).
    p = vfma(p, vmul(r, r), vadd(r, vset1(1.f)));
    return vmul(p, vpow2i(n));
}

// The fused activations with the reference's comparisons (NaN handling included), so that
// only the rounding of the multiply-adds differs.
struct VecActivation
{
    // Selects the formula: 1 to 4 and 6 have one, and any other value returns x unchanged.
    int type;
    VecF p0, p1, lower, upper;
    explicit VecActivation(const KernelActivation& a) : type(a.type), p0(vset1(a.p0)), p1(vset1(a.p1))
    {
        // The two points where type 6 changes branch, worked out once here. With p0 = 0.2 and p1 =
        // 0.5 they are -2.5 and 2.5, and x * (0.2x + 0.5) meets 0 and x there. Other types skip
        // the division, since their p0 may be 0.
        float lo = a.type == 6 ? -a.p1 / a.p0 : 0.f;
        float up = a.type == 6 ? 1.f / a.p0 + lo : 0.f;
        lower = vset1(lo);
        upper = vset1(up);
    }
    // Type is a template argument so that the switch is settled at compile time and a loop over
    // apply carries no branch per vector.
    template<int Type>
    inline VecF apply(VecF x) const
    {
        const VecF zero = vset1(0.f);
        switch (Type)
        {
        // A NaN compares false and becomes 0 here; in types 2, 3 and 6 it reaches the result.
        case 1: return vselect(vgt(x, zero), x, zero);
        case 2: return vselect(vgt(x, zero), x, vmul(x, p0));
        case 3: return vselect(vlt(x, p0), p0, vselect(vgt(x, p1), p1, x));
        case 4:
        {
            const VecF one = vset1(1.f);
            return vdiv(one, vadd(one, vexp(vmul(x, vset1(-1.f)))));
        }
        case 6: return vselect(vlt(x, lower), zero, vselect(vgt(x, upper), x, vmul(x, vfma(x, p0, p1))));
        default: return x;
        }
    }
    // Chooses by the run-time type on each call, for callers such as activateTile that work on a
    // small tile; activateLoop uses apply directly.
    inline VecF operator()(VecF x) const
    {
        switch (type)
        {
        case 1: return apply<1>(x);
        case 2: return apply<2>(x);
        case 3: return apply<3>(x);
        case 4: return apply<4>(x);
        case 6: return apply<6>(x);
        default: return x;
        }
    }
};

// Lays A out in panels of KR_MR rows, with the KR_MR values of one depth step side by side, as
// microKernel reads them. Missing rows of the last panel are zero: with KR_MR = 6 and m = 10 the
// second panel holds four real rows and two zero ones. out therefore needs m rounded up to KR_MR,
// times k floats.
void packA(const float* a, int lda, int m, int k, float* out)
{
    // Each panel covers the whole depth k before the next begins; gemmTile relies on this to find
    // a depth block inside a panel.
    for (int i0 = 0; i0 < m; i0 += KR_MR)
    {
        int rows = minInt(KR_MR, m - i0);
        for (int kk = 0; kk < k; kk++)
        {
            for (int r = 0; r < KR_MR; r++)
                out[r] = r < rows ? a[(size_t)(i0 + r) * lda + kk] : 0.f;
            out += KR_MR;
        }
    }
}

// Packs B[k0..k0+kc) x [n0..n1) into panels of KR_NR columns, zero beyond n1.
void packB(const float* b, int ldb, int bTrans, int k0, int kc, int n0, int n1, float* out)
{
    // Each panel takes kc * KR_NR floats even when it has fewer real columns, so out must have
    // room for n1 - n0 rounded up to KR_NR, times kc.
    for (int j0 = n0; j0 < n1; j0 += KR_NR)
    {
        int cols = minInt(KR_NR, n1 - j0);
        // Untransposed, ldb separates depth steps and columns are adjacent; transposed, ldb
        // separates columns and depth steps are adjacent. The packed result is the same layout
        // either way.
        if (!bTrans)
        {
            for (int kk = 0; kk < kc; kk++)
            {
                const float* src = b + (size_t)(k0 + kk) * ldb + j0;
                if (cols == KR_NR)
                {
                    for (int t = 0; t < KR_NR; t++)
                        out[t] = src[t];
                }
                else
                {
                    for (int t = 0; t < KR_NR; t++)
                        out[t] = t < cols ? src[t] : 0.f;
                }
                out += KR_NR;
            }
        }
        else
        {
            // Row by row of the transposed source: contiguous reads, writes within the panel.
            for (int t = 0; t < KR_NR; t++)
            {
                if (t < cols)
                {
                    const float* src = b + (size_t)(j0 + t) * ldb + k0;
                    for (int kk = 0; kk < kc; kk++)
                        out[kk * KR_NR + t] = src[kk];
                }
                else
                {
                    for (int kk = 0; kk < kc; kk++)
                        out[kk * KR_NR + t] = 0.f;
                }
            }
            out += (size_t)kc * KR_NR;
        }
    }
}

// The GEMM's vectors: two of them make a row of the micro tile.
#if KR_MR == 8
typedef __m512 GemmVec;
// Two of these must equal KR_NR. GemmVec is separate from VecF because here it holds 16 floats
// while the element-wise vectors hold 8.
#define KR_GV 16
inline GemmVec gload(const float* p) { return _mm512_loadu_ps(p); }
inline void gstore(float* p, GemmVec v) { _mm512_storeu_ps(p, v); }
inline GemmVec gset1(float v) { return _mm512_set1_ps(v); }
inline GemmVec gzero() { return _mm512_setzero_ps(); }
inline GemmVec gadd(GemmVec a, GemmVec b) { return _mm512_add_ps(a, b); }
inline GemmVec gfma(GemmVec a, GemmVec b, GemmVec c) { return _mm512_fmadd_ps(a, b, c); }
#elif KR_MR == 6
typedef __m256 GemmVec;
#define KR_GV 8
inline GemmVec gload(const float* p) { return _mm256_loadu_ps(p); }
inline void gstore(float* p, GemmVec v) { _mm256_storeu_ps(p, v); }
inline GemmVec gset1(float v) { return _mm256_set1_ps(v); }
inline GemmVec gzero() { return _mm256_setzero_ps(); }
inline GemmVec gadd(GemmVec a, GemmVec b) { return _mm256_add_ps(a, b); }
inline GemmVec gfma(GemmVec a, GemmVec b, GemmVec c) { return _mm256_fmadd_ps(a, b, c); }
#else
typedef __m128 GemmVec;
#define KR_GV 4
inline GemmVec gload(const float* p) { return _mm_loadu_ps(p); }
inline void gstore(float* p, GemmVec v) { _mm_storeu_ps(p, v); }
inline GemmVec gset1(float v) { return _mm_set1_ps(v); }
inline GemmVec gzero() { return _mm_setzero_ps(); }
inline GemmVec gadd(GemmVec a, GemmVec b) { return _mm_add_ps(a, b); }
inline GemmVec gfma(GemmVec a, GemmVec b, GemmVec c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
#endif

// One KR_MR x KR_NR tile: 2 * KR_MR accumulators, two B vectors and one broadcast of A per row
// and step (8x32 with AVX-512, 6x16 with AVX2, 4x8 with SSE2).
void microKernel(int kc, const float* a, const float* b, float* c, int ldc, int first, const float* biasRow,
        const float* biasCol)
{
    // Kept in registers over the whole depth loop; c is touched only before and after it.
    GemmVec acc[KR_MR][2];
    // The first depth block starts from the biases and does not read c, so c may be uninitialised.
    // A non-null biasRow must have KR_MR readable floats and biasCol KR_NR; when both are given
    // they add up.
    if (first)
    {
        GemmVec c0 = biasCol ? gload(biasCol) : gzero();
        GemmVec c1 = biasCol ? gload(biasCol + KR_GV) : gzero();
        for (int r = 0; r < KR_MR; r++)
        {
            GemmVec br = gset1(biasRow ? biasRow[r] : 0.f);
            acc[r][0] = gadd(br, c0);
            acc[r][1] = gadd(br, c1);
        }
    }
    else
    {
        // Later blocks continue from the partial sums that the previous block stored in c.
        for (int r = 0; r < KR_MR; r++)
        {
            acc[r][0] = gload(c + (size_t)r * ldc);
            acc[r][1] = gload(c + (size_t)r * ldc + KR_GV);
        }
    }
    // Each step adds the product of one column of A and one row of B to the whole tile. The
    // pointers advance by the full panel width because packing padded the edges.
    for (int kk = 0; kk < kc; kk++)
    {
        GemmVec b0 = gload(b);
        GemmVec b1 = gload(b + KR_GV);
        for (int r = 0; r < KR_MR; r++)
        {
            GemmVec ar = gset1(a[r]);
            acc[r][0] = gfma(ar, b0, acc[r][0]);
            acc[r][1] = gfma(ar, b1, acc[r][1]);
        }
        a += KR_MR;
        b += KR_NR;
    }
    for (int r = 0; r < KR_MR; r++)
    {
        gstore(c + (size_t)r * ldc, acc[r][0]);
        gstore(c + (size_t)r * ldc + KR_GV, acc[r][1]);
    }
}

// The activation over one micro tile just stored (still in the first-level cache). Kept out of
// line: inside the micro kernel it would push the accumulators out of the registers.
__attribute__((noinline)) void activateTile(const VecActivation& act, float* c, int ldc, int rows, int cols)
{
    // Handles whole vectors only: a remainder of cols below KR_VL is left as it was. Callers pass
    // KR_NR, a multiple of KR_VL in each set.
    for (int r = 0; r < rows; r++)
        for (int t = 0; t + KR_VL <= cols; t += KR_VL)
            vstore(c + (size_t)r * ldc + t, act(vload(c + (size_t)r * ldc + t)));
}

// Computes rows [m0, m1) and columns [n0, n1) of C = A * B plus biases, then the optional
// activation. packedA is the full output of packA for m rows and depth k. m0 must be a multiple of
// KR_MR, and m1 too unless it equals m, because tiles are cut short only at m. buf is scratch for
// one packed block of B, so concurrent calls each need their own.
void gemmTile(const float* packedA, int m, int k, int m0, int m1, const float* b, int ldb, int bTrans, PackBFunc packB2,
        const void* packCtx, int n0, int n1, float* c, int ldc, const float* biasRow, const float* biasCol,
        const KernelActivation* activation, float* buf)
{
    // A null activation becomes type 0 just to have something to construct; act below then stays
    // null and no tile is activated.
    const VecActivation va(activation ? *activation : KernelActivation{0, 0.f, 0.f});
    float edge[KR_MR * KR_NR];
    float biasEdge[KR_NR];
    float rowEdge[KR_MR];
    for (int k0 = 0; k0 < k; k0 += kKc)
    {
        int kc = minInt(kKc, k - k0);
        // A caller-supplied packer must write the same panel layout as packB; it is told KR_NR
        // because the panel width depends on the instruction set.
        if (packB2)
            packB2(packCtx, k0, kc, n0, n1, KR_NR, buf);
        else
            packB(b, ldb, bTrans, k0, kc, n0, n1, buf);
        int first = k0 == 0;
        // Partial sums must not be activated, so this is set only for the block that completes the
        // depth. With k = 600 the blocks at 0 and 256 leave it null, and the one at 512 (512 + 88
        // = 600) sets it.
        const VecActivation* act = activation && k0 + kc >= k ? &va : 0;
        for (int i0 = m0; i0 < m1; i0 += KR_MR)
        {
            int rows = minInt(KR_MR, m - i0);
            // Skips whole panels, then the depth already done. With KR_MR = 6, k = 600, i0 = 12
            // and k0 = 256 this is 2 * 600 * 6 + 256 * 6 = 8736 floats in.
            const float* ap = packedA + (size_t)(i0 / KR_MR) * k * KR_MR + (size_t)k0 * KR_MR;
            const float* br = 0;
            if (biasRow)
            {
                // The micro kernel reads KR_MR biases, so they are copied with zeros in place of
                // rows past m, where biasRow may end.
                for (int r = 0; r < KR_MR; r++)
                    rowEdge[r] = r < rows ? biasRow[i0 + r] : 0.f;
                br = rowEdge;
            }
            for (int j0 = n0, panel = 0; j0 < n1; j0 += KR_NR, panel++)
            {
                int cols = minInt(KR_NR, n1 - j0);
                // Panels are kc apart in depth, not kKc, so the shorter last block is packed
                // tighter.
                const float* bp = buf + (size_t)panel * kc * KR_NR;
                float* cp = c + (size_t)i0 * ldc + j0;
                if (rows == KR_MR && cols == KR_NR)
                {
                    microKernel(kc, ap, bp, cp, ldc, first, br, biasCol ? biasCol + j0 : 0);
                    if (act)
                        activateTile(*act, cp, ldc, KR_MR, KR_NR);
                    continue;
                }
                // Partial tile: work on a full-size copy.
                const float* bc = 0;
                if (biasCol)
                {
                    for (int t = 0; t < KR_NR; t++)
                        biasEdge[t] = t < cols ? biasCol[j0 + t] : 0.f;
                    bc = biasEdge;
                }
                // Brings the earlier partial sums into the copy. The rest of edge stays unset;
                // whatever the kernel computes there is not copied back.
                if (!first)
                {
                    for (int r = 0; r < rows; r++)
                        for (int t = 0; t < cols; t++)
                            edge[r * KR_NR + t] = cp[(size_t)r * ldc + t];
                }
                microKernel(kc, ap, bp, edge, KR_NR, first, br, bc);
                // Passes KR_NR rather than cols, since activateTile would skip a last incomplete
                // vector; the extra columns are discarded below.
                if (act)
                    activateTile(*act, edge, KR_NR, rows, KR_NR);
                // Writes only the real rows and columns, so neighbouring memory in c, which
                // another tile may own, is not touched.
                for (int r = 0; r < rows; r++)
                    for (int t = 0; t < cols; t++)
                        cp[(size_t)r * ldc + t] = edge[r * KR_NR + t];
            }
        }
    }
}

// One output row of a depthwise filter with stride 1 or 2: two vectors of columns per step,
// then one; every tap a broadcast weight times a (deinterleaved) input vector. Returns the
// number of columns done.
template<int Stride>
int depthwiseRow(const float* base, int srcw, float* orow, int outw, const float* kernel, int kw, int kh, int dw, int dh,
        float bias)
{
    // The bias is the starting value of each sum, so no separate addition follows.
    const VecF vb = vset1(bias);
    int j = 0;
    // Two accumulators per step let the multiply-adds overlap instead of each waiting for the one
    // before.
    for (; j + 2 * KR_VL <= outw; j += 2 * KR_VL)
    {
        VecF a0 = vb, a1 = vb;
        for (int ky = 0; ky < kh; ky++)
        {
            const float* srow = base + (size_t)ky * dh * srcw + (size_t)j * Stride;
            const float* kr = kernel + ky * kw;
            for (int kx = 0; kx < kw; kx++)
            {
                VecF w = vbroadcast(kr + kx);
                const float* sp = srow + kx * dw;
                if (Stride == 1)
                {
                    a0 = vfma(vload(sp), w, a0);
                    a1 = vfma(vload(sp + KR_VL), w, a1);
                }
                else
                {
                    // Each output vector spans 2 * KR_VL inputs at stride 2, hence the doubled
                    // offset for the second one.
                    a0 = vfma(vloadEven(sp), w, a0);
                    a1 = vfma(vloadEven(sp + 2 * KR_VL), w, a1);
                }
            }
        }
        vstore(orow + j, a0);
        vstore(orow + j + KR_VL, a1);
    }
    for (; j + KR_VL <= outw; j += KR_VL)
    {
        VecF a0 = vb;
        for (int ky = 0; ky < kh; ky++)
        {
            const float* srow = base + (size_t)ky * dh * srcw + (size_t)j * Stride;
            const float* kr = kernel + ky * kw;
            for (int kx = 0; kx < kw; kx++)
            {
                const float* sp = srow + kx * dw;
                a0 = vfma(Stride == 1 ? vload(sp) : vloadEven(sp), vbroadcast(kr + kx), a0);
            }
        }
        vstore(orow + j, a0);
    }
    // A multiple of KR_VL, possibly 0; the caller finishes the columns from here.
    return j;
}

// Filters one channel. No padding is applied here, so src must already contain each input the
// kernel reaches for outh rows and outw columns. slack is the number of floats that may be read
// after the plane.
void depthwise(const float* src, int srcw, float* dst, int outw, int outh, const float* kernel, int kw, int kh, int dw,
        int dh, int sw, int sh, float bias, int slack)
{
    for (int i = 0; i < outh; i++)
    {
        float* orow = dst + (size_t)i * outw;
        const float* base = src + (size_t)i * sh * srcw;
        int j = 0;
        // Stride-2 loads read one float past the last tap: without slack after the plane, keep
        // them off the last column.
        if (sw == 1)
            j = depthwiseRow<1>(base, srcw, orow, outw, kernel, kw, kh, dw, dh, bias);
        else if (sw == 2)
            j = depthwiseRow<2>(base, srcw, orow, slack > 0 ? outw : outw - 1, kernel, kw, kh, dw, dh, bias);
        // A stride-2 load covers 2 * KR_VL floats from its tap, which sets the slack needed. With
        // outw = 21 and KR_VL = 8, depthwiseRow does 16 columns and this block the other 5.
        if ((sw == 1 || sw == 2) && j < outw && slack >= 2 * KR_VL)
        {
            // The last few columns as one vector; reads past the row stay inside the slack.
            float tmp[KR_VL];
            VecF a0 = vset1(bias);
            for (int ky = 0; ky < kh; ky++)
            {
                const float* srow = base + (size_t)ky * dh * srcw + (size_t)j * sw;
                for (int kx = 0; kx < kw; kx++)
                {
                    const float* sp = srow + kx * dw;
                    a0 = vfma(sw == 1 ? vload(sp) : vloadEven(sp), vbroadcast(kernel + ky * kw + kx), a0);
                }
            }
            vstore(tmp, a0);
            // Only the lanes inside the row are copied; the others were computed from inputs
            // beyond it.
            for (int t = 0; j < outw; j++, t++)
                orow[j] = tmp[t];
        }
        // Takes the remaining columns, and whole rows for strides other than 1 and 2, where j is
        // still 0.
        for (; j < outw; j++)
        {
            float sum = bias;
            for (int ky = 0; ky < kh; ky++)
            {
                const float* sp = base + (size_t)ky * dh * srcw + (size_t)j * sw;
                for (int kx = 0; kx < kw; kx++)
                    sum += kernel[ky * kw + kx] * sp[kx * dw];
            }
            orow[j] = sum;
        }
    }
}

static_assert(KR_VL <= kWinogradStep, "the Winograd transforms' step");

// Winograd F(4x4, 3x3), KR_VL tiles a step. The input transform B^T d B of the 6x6 patches of
// a run of tiles along a row: the patch of tile j starts at src[4 * j] (rows srcw apart);
// element (a, b) of its transform goes to out[(a * 6 + b) * ostride + j].
void winogradInput(const float* src, int srcw, int tiles, float* out, size_t ostride)
{
    const VecF two = vset1(2.f), four = vset1(4.f), five = vset1(5.f);
    VecF t[6][6];
    for (int j0 = 0; j0 < tiles; j0 += KR_VL)
    {
        const float* s = src + 4 * j0;
        for (int r = 0; r < 6; r++)
        {
            VecF d0, d1, d2, d3, d4, d5, x0, x1;
            vdeinterleave4(s + (size_t)r * srcw, d0, d1, d2, d3);
            vdeinterleave4(s + (size_t)r * srcw + 4, d4, d5, x0, x1);
            VecF* o = t[r];
            o[0] = vsub(vfma(four, d0, d4), vmul(five, d2));
            o[1] = vsub(vadd(d3, d4), vmul(four, vadd(d1, d2)));
            o[2] = vadd(vmul(four, vsub(d1, d2)), vsub(d4, d3));
            o[3] = vadd(vmul(two, vsub(d3, d1)), vsub(d4, d2));
            o[4] = vadd(vmul(two, vsub(d1, d3)), vsub(d4, d2));
            o[5] = vsub(vfma(four, d1, d5), vmul(five, d3));
        }
        for (int b = 0; b < 6; b++)
        {
            VecF d0 = t[0][b], d1 = t[1][b], d2 = t[2][b], d3 = t[3][b], d4 = t[4][b], d5 = t[5][b];
            float* o = out + (size_t)b * ostride + j0;
            const size_t row = 6 * ostride;
            vstore(o, vsub(vfma(four, d0, d4), vmul(five, d2)));
            vstore(o + row, vsub(vadd(d3, d4), vmul(four, vadd(d1, d2))));
            vstore(o + 2 * row, vadd(vmul(four, vsub(d1, d2)), vsub(d4, d3)));
            vstore(o + 3 * row, vadd(vmul(two, vsub(d3, d1)), vsub(d4, d2)));
            vstore(o + 4 * row, vadd(vmul(two, vsub(d1, d3)), vsub(d4, d2)));
            vstore(o + 5 * row, vsub(vfma(four, d1, d5), vmul(five, d3)));
        }
    }
}

// The output transform A^T m A (+ bias, then the activation) of a run of tiles: element
// (a, b) of tile j's product at in[(a * 6 + b) * istride + j]; its 4x4 result goes to
// dst[r * dstw + 4 * j + c], for rows r < rows and columns 4 * j + c < cols only.
void winogradOutput(const float* in, size_t istride, int tiles, float bias, const KernelActivation* activation,
        float* dst, int dstw, int rows, int cols)
{
    const VecActivation va(activation ? *activation : KernelActivation{0, 0.f, 0.f});
    const VecF two = vset1(2.f), four = vset1(4.f), eight = vset1(8.f), vb = vset1(bias);
    VecF t[4][6];
    float edge[4 * KR_VL];
    for (int j0 = 0; j0 < tiles; j0 += KR_VL)
    {
        for (int b = 0; b < 6; b++)
        {
            const float* s = in + (size_t)b * istride + j0;
            const size_t row = 6 * istride;
            VecF m0 = vload(s), m1 = vload(s + row), m2 = vload(s + 2 * row), m3 = vload(s + 3 * row),
                 m4 = vload(s + 4 * row), m5 = vload(s + 5 * row);
            VecF p12 = vadd(m1, m2), n12 = vsub(m1, m2), p34 = vadd(m3, m4), n34 = vsub(m3, m4);
            t[0][b] = vadd(vadd(m0, p12), p34);
            t[1][b] = vfma(two, n34, n12);
            t[2][b] = vfma(four, p34, p12);
            t[3][b] = vadd(vfma(eight, n34, n12), m5);
        }
        // Columns still to write: a run can end inside a row, where another run goes on.
        const int left = (cols < 4 * tiles ? cols : 4 * tiles) - 4 * j0;
        for (int r = 0; r < rows; r++)
        {
            const VecF* m = t[r];
            VecF p12 = vadd(m[1], m[2]), n12 = vsub(m[1], m[2]), p34 = vadd(m[3], m[4]), n34 = vsub(m[3], m[4]);
            VecF y0 = vadd(vadd(vadd(m[0], p12), p34), vb);
            VecF y1 = vadd(vfma(two, n34, n12), vb);
            VecF y2 = vadd(vfma(four, p34, p12), vb);
            VecF y3 = vadd(vadd(vfma(eight, n34, n12), m[5]), vb);
            if (va.type)
            {
                y0 = va(y0);
                y1 = va(y1);
                y2 = va(y2);
                y3 = va(y3);
            }
            float* d = dst + (size_t)r * dstw + 4 * j0;
            if (left >= 4 * KR_VL)
            {
                vinterleave4(d, y0, y1, y2, y3);
                continue;
            }
            vinterleave4(edge, y0, y1, y2, y3);
            for (int e = 0; e < left; e++)
                d[e] = edge[e];
        }
    }
}

// Goes through vexp so that a leftover element gets the same value as it would inside a full
// vector. The unused lanes are zero.
float scalarExp(float x)
{
    float in[KR_VL] = {x};
    float out[KR_VL];
    vstore(out, vexp(vload(in)));
    return out[0];
}

// dst = e^src over n floats.
void expArray(const float* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + KR_VL <= n; i += KR_VL)
        vstore(dst + i, vexp(vload(src + i)));
    for (; i < n; i++)
        dst[i] = scalarExp(src[i]);
}

// 1 / (1 + e^-x), and x times it.
void sigmoid(float* p, size_t n)
{
    // Negating x and dividing once keeps large positive inputs at 1: e^-x is then too small to
    // change the sum.
    const VecF one = vset1(1.f);
    size_t i = 0;
    for (; i + KR_VL <= n; i += KR_VL)
    {
        VecF x = vload(p + i);
        vstore(p + i, vdiv(one, vadd(one, vexp(vmul(x, vset1(-1.f))))));
    }
    for (; i < n; i++)
        p[i] = 1.f / (1.f + scalarExp(-p[i]));
}

// Divides x itself by 1 + e^-x instead of multiplying by the sigmoid, which saves one rounding.
void swish(float* p, size_t n)
{
    const VecF one = vset1(1.f);
    size_t i = 0;
    for (; i + KR_VL <= n; i += KR_VL)
    {
        VecF x = vload(p + i);
        vstore(p + i, vdiv(x, vadd(one, vexp(vmul(x, vset1(-1.f))))));
    }
    for (; i < n; i++)
        p[i] = p[i] / (1.f + scalarExp(-p[i]));
}

// In place over n contiguous floats: e^(x - max) / sum.
void softmax(float* p, int n)
{
    if (n <= 0)
        return;
    int i = 0;
    // Starting from p[0] is valid because n is at least 1 here. With fewer than KR_VL values the
    // vector part is skipped and the loop below scans them all.
    float mx = p[0];
    if (n >= KR_VL)
    {
        VecF m = vload(p);
        for (i = KR_VL; i + KR_VL <= n; i += KR_VL)
            m = vmax(m, vload(p + i));
        mx = vhmax(m);
    }
    for (; i < n; i++)
        mx = p[i] > mx ? p[i] : mx;
    // Subtracting the maximum makes the largest exponent 0, so no term exceeds 1 and large inputs
    // cannot overflow. For 1, 2, 3 the terms are 0.135, 0.368 and 1, the sum 1.503, and the
    // results 0.090, 0.245 and 0.665.
    const VecF vmx = vset1(mx);
    VecF acc = vset1(0.f);
    float sum = 0.f;
    for (i = 0; i + KR_VL <= n; i += KR_VL)
    {
        VecF e = vexp(vadd(vload(p + i), vmul(vmx, vset1(-1.f))));
        vstore(p + i, e);
        acc = vadd(acc, e);
    }
    for (; i < n; i++)
    {
        p[i] = scalarExp(p[i] - mx);
        sum += p[i];
    }
    // The vector part and the tail were summed separately; both must be in before the division
    // starts.
    sum += vsum(acc);
    const VecF vs = vset1(sum);
    for (i = 0; i + KR_VL <= n; i += KR_VL)
        vstore(p + i, vdiv(vload(p + i), vs));
    for (; i < n; i++)
        p[i] /= sum;
}

template<int Type>
void activateLoop(float* p, size_t n, const VecActivation& va)
{
    size_t i = 0;
    for (; i + KR_VL <= n; i += KR_VL)
        vstore(p + i, va.apply<Type>(vload(p + i)));
    // The tail is run through the same vector code on a zero-padded copy, so it follows the same
    // comparisons and rounding, and nothing past p[n - 1] is read or written.
    if (i < n)
    {
        float tmp[KR_VL] = {0.f};
        for (size_t t = 0; i + t < n; t++)
            tmp[t] = p[i + t];
        vstore(tmp, va.apply<Type>(vload(tmp)));
        for (size_t t = 0; i + t < n; t++)
            p[i + t] = tmp[t];
    }
}

// Picks the type once per array, so the loops themselves are branch-free. A type without a case
// leaves p unchanged.
void activate(float* p, size_t n, const KernelActivation& act)
{
    const VecActivation va(act);
    switch (act.type)
    {
    case 1: activateLoop<1>(p, n, va); break;
    case 2: activateLoop<2>(p, n, va); break;
    case 3: activateLoop<3>(p, n, va); break;
    case 4: activateLoop<4>(p, n, va); break;
    case 6: activateLoop<6>(p, n, va); break;
    default: break;
    }
}

} // namespace

extern const IsaKernels kKernels = {KR_ISA_NAME, KR_MR, KR_NR, packA, gemmTile, depthwise, sigmoid, swish, softmax,
        activate, expArray, winogradInput, winogradOutput};

} // namespace KR_ISA_NAMESPACE
} // namespace ncnn
