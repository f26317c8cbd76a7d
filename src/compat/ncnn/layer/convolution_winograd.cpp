// 3x3 stride-1 convolutions through Winograd F(4x4, 3x3): each 4x4 block of the output is
// A^T [(G g G^T) . (B^T d B)] A over the 6x6 input patch d, so the products become 36 GEMMs
// (one per position of the 6x6 transformed tile, out_c x in_c times in_c x tiles) with a
// quarter of the multiply-adds of the im2col path.
#include "convolution.h"

#include <limits.h>

#include <atomic>

#include "../parallel.h"

namespace ncnn {

namespace {

const int kPositions = 36;

int roundUp(int v, int n)
{
    return (v + n - 1) / n * n;
}

int minInt(int a, int b)
{
    return a < b ? a : b;
}

// A block of floats from the runtime's kept blocks; false when it is too large or cannot be
// had, which the layer reports as the others do rather than throwing.
bool floatBlock(size_t count, Mat& block)
{
    if (count > (size_t)INT_MAX)
        return false;
    block.create((int)count);
    return !block.empty();
}

// Below these the im2col path is as fast or faster (bench/ncnn/run_bench.sh and single layers
// timed both ways): fewer channels; one output row, which leaves three of a block's four rows
// unused; and few tiles, where reading the transformed weights, four times the plain ones,
// costs more than the products save.
const int kMinInChannels = 3;
const int kMinOutChannels = 2;
const int kMinRows = 2;
const int kMinTiles = 8;
// Tiles a block, in GEMM panels. On the detector's layers one panel was 7 % slower than two and
// four 1-3 % faster, but four hold twice the second-level cache (1 MB at 96 channels with AVX2).
const int kBlockPanels = 2;

// U = G g G^T of one 3x3 kernel (in double: the weights are transformed once), element (a, b)
// to u[(a * 6 + b) * stride].
void transformKernel(const float* g, float* u, size_t stride)
{
    static const double G[6][3] = {{1.0 / 4, 0, 0}, {-1.0 / 6, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 6, -1.0 / 6},
            {1.0 / 24, 1.0 / 12, 1.0 / 6}, {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0, 0, 1}};
    double gg[6][3];
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 3; j++)
            gg[i][j] = G[i][0] * g[j] + G[i][1] * g[3 + j] + G[i][2] * g[6 + j];
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            u[(size_t)(i * 6 + j) * stride] = (float)(gg[i][0] * G[j][0] + gg[i][1] * G[j][1] + gg[i][2] * G[j][2]);
}

// Six input rows of a run of tiles, from row y0 and column x0 of the plane (pad_value outside),
// width floats each.
void gatherRows(const float* plane, int w, int h, int y0, int x0, int width, float pv, float* out)
{
    for (int r = 0; r < 6; r++)
    {
        float* o = out + (size_t)r * width;
        const int y = y0 + r;
        if (y < 0 || y >= h)
        {
            for (int e = 0; e < width; e++)
                o[e] = pv;
            continue;
        }
        const float* row = plane + (size_t)y * w;
        int lo = x0 >= 0 ? 0 : -x0;
        int hi = w - x0;
        if (hi > width)
            hi = width;
        if (hi < 0) // a run that begins in the right pad
            hi = 0;
        if (lo > hi)
            lo = hi;
        for (int e = 0; e < lo; e++)
            o[e] = pv;
        for (int e = lo; e < hi; e++)
            o[e] = row[x0 + e];
        for (int e = hi; e < width; e++)
            o[e] = pv;
    }
}

} // namespace

bool Convolution::winograd_eligible() const
{
    const int outch = p.num_output;
    const int inch = p.weight_data_size / (9 * outch);
    return p.kernel_w == 3 && p.kernel_h == 3 && p.stride_w == 1 && p.stride_h == 1 && p.dilation_w == 1
            && p.dilation_h == 1 && inch * 9 * outch == p.weight_data_size && inch >= kMinInChannels
            && outch >= kMinOutChannels;
}

bool Convolution::use_winograd(const Mat& top_blob) const
{
    return winograd_eligible() && top_blob.h >= kMinRows
            && ((top_blob.w + 3) / 4) * ((top_blob.h + 3) / 4) >= kMinTiles;
}

int Convolution::transform_winograd_weights() const
{
    if (winograd_ready.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> hold(winograd_lock);
    if (winograd_ready.load(std::memory_order_relaxed))
        return 0;
    const IsaKernels& ks = *packed_with;
    const int outch = p.num_output;
    const int inch = p.weight_data_size / (9 * outch);
    Mat transformed;
    if (!floatBlock((size_t)kPositions * outch * inch, transformed))
        return -100;
    float* const u = (float*)transformed.data;
    const float* g = (const float*)weight_data.data;
    for (int oc = 0; oc < outch; oc++)
        for (int ic = 0; ic < inch; ic++)
            transformKernel(g + ((size_t)oc * inch + ic) * 9, u + (size_t)oc * inch + ic, (size_t)outch * inch);
    const size_t each = gemm_packed_a_size(ks, outch, inch);
    Mat packed;
    if (!floatBlock(each * kPositions, packed))
        return -100;
    for (int pos = 0; pos < kPositions; pos++)
        gemm_pack_a(ks, u + (size_t)pos * outch * inch, inch, outch, inch, (float*)packed.data + each * pos);
    weight_winograd = packed;
    winograd_ready.store(true, std::memory_order_release);
    return 0;
}

int Convolution::forward_winograd(const Mat& in, Mat& top_blob, const Option& opt) const
{
    int ret = transform_winograd_weights();
    if (ret)
        return ret;
    const IsaKernels& ks = *packed_with;
    const int outw = top_blob.w, outh = top_blob.h, outch = p.num_output, inch = in.c;
    const int tilesW = (outw + 3) / 4, tilesH = (outh + 3) / 4;
    const int ntiles = tilesW * tilesH;
    int pl, pr, pt, pb;
    p.resolve_pads(in, &pl, &pr, &pt, &pb);
    const float pv = p.pad_value;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    const KernelActivation act = p.activation.kernel();
    const bool inKernel = kernel_activation_supported(act.type);
    const size_t aEach = gemm_packed_a_size(ks, outch, inch);
    const float* packedA = (const float*)weight_winograd.data;

    // Work as the GEMM counts it at the speed these short products reach (about half its
    // best), plus the transforms (about 30 units a tile and channel).
    const int64_t macs = (int64_t)kPositions * outch * inch * ntiles;
    const int nt = parallel_threads(opt, macs / (ks.nr / 8) + (int64_t)ntiles * (inch + outch) * 30);

    // The input transform of channel ic, tiles [j0, j1), to v (tile j0 in column 0, rows ldv
    // apart, positions inch rows apart); rows holds 6 * (4 * (j1 - j0 + kWinogradStep) + 4).
    auto transformIn = [&](int ic, int j0, int j1, float* v, int ldv, float* rows) {
        const float* plane = (const float*)in.data + in.cstep * ic;
        for (int j = j0; j < j1;)
        {
            const int ty = j / tilesW, tx = j % tilesW;
            const int run = minInt(tilesW - tx, j1 - j);
            const int width = 4 * roundUp(run, kWinogradStep) + 4;
            gatherRows(plane, in.w, in.h, 4 * ty - pt, 4 * tx - pl, width, pv, rows);
            ks.winograd43_input(rows, width, run, v + (size_t)ic * ldv + (j - j0), (size_t)inch * ldv);
            j += run;
        }
    };
    // The output transform of channel oc from its products m (laid out as v, positions
    // istride apart), with bias and activation.
    auto transformOut = [&](int oc, int j0, int j1, const float* m, size_t istride) {
        float* plane = (float*)top_blob.data + top_blob.cstep * oc;
        const float b = bias ? bias[oc] : 0.f;
        for (int j = j0; j < j1;)
        {
            const int ty = j / tilesW, tx = j % tilesW;
            const int run = minInt(tilesW - tx, j1 - j);
            const int rowsOut = minInt(4, outh - 4 * ty);
            float* dst = plane + (size_t)4 * ty * outw + 4 * tx;
            ks.winograd43_output(m + (j - j0), istride, run, b, inKernel ? &act : 0, dst, outw, rowsOut,
                    outw - 4 * tx);
            if (!inKernel)
            {
                for (int r = 0; r < rowsOut; r++)
                    p.activation.apply(dst + (size_t)r * outw, (size_t)minInt(4 * run, outw - 4 * tx));
            }
            j += run;
        }
    };
    // Rows [m0, m1) of position pos's products, into m laid out as v (out_c rows a position).
    auto product = [&](int pos, int m0, int m1, const float* v, int ldv, float* m, int cnt, float* buf) {
        ks.gemm_tile(packedA + aEach * pos, outch, inch, m0, m1, v + (size_t)pos * inch * ldv, ldv, 0, 0, 0, 0, cnt,
                m + (size_t)pos * outch * ldv, ldv, 0, 0, 0, buf);
    };
    std::atomic<bool> failed(false);

    // Blocks of tiles, each transformed, multiplied and transformed back by one thread, so
    // that its transformed inputs and products stay in the second-level cache.
    int nb = ks.nr * kBlockPanels;
    const int want = nt > 1 ? nt * 2 : 1;
    while (nb > ks.nr && (ntiles + nb - 1) / nb < want)
        nb -= ks.nr;
    const int nBlocks = (ntiles + nb - 1) / nb;
    if (nBlocks >= nt)
    {
        const int ldv = nb + kWinogradStep; // room for the transforms' last step
        const size_t vSize = (size_t)kPositions * inch * ldv;
        const size_t mSize = (size_t)kPositions * outch * ldv;
        const size_t bufSize = (size_t)kBlockK * roundUp(nb, ks.nr);
        const size_t scratch = vSize + mSize + bufSize + (size_t)6 * (4 * ldv + 4);
        ret = parallel_for(nt, nBlocks, [&](int bi) {
            float* v = (float*)parallel_scratch(scratch * sizeof(float));
            if (!v)
            {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            float* m = v + vSize;
            float* buf = m + mSize;
            float* rows = buf + bufSize;
            const int j0 = bi * nb, j1 = minInt(ntiles, j0 + nb);
            for (int ic = 0; ic < inch; ic++)
                transformIn(ic, j0, j1, v, ldv, rows);
            for (int pos = 0; pos < kPositions; pos++)
                product(pos, 0, outch, v, ldv, m, j1 - j0, buf);
            for (int oc = 0; oc < outch; oc++)
                transformOut(oc, j0, j1, m + (size_t)oc * ldv, (size_t)outch * ldv);
        });
        return ret || failed.load() ? -100 : 0;
    }

    // Too few tiles for a block a thread: every tile at once, in three passes split by input
    // channel, by position and rows of the products, and by output channel.
    const int ldv = ntiles + kWinogradStep;
    // From the runtime's kept blocks rather than the heap: a fresh large block costs page faults
    // on every call (under Wine every block over half a megabyte is fresh), and a failed
    // allocation is then reported as by the other layers instead of thrown.
    const size_t vCount = (size_t)kPositions * inch * ldv, mCount = (size_t)kPositions * outch * ldv;
    Mat products;
    if (!floatBlock(vCount + mCount, products))
        return -100;
    float* const v = (float*)products.data;
    float* const m = v + vCount;
    const size_t rowsSize = (size_t)6 * (4 * ldv + 4);
    ret = parallel_for(nt, inch, [&](int ic) {
        float* rows = (float*)parallel_scratch(rowsSize * sizeof(float));
        if (rows)
            transformIn(ic, 0, ntiles, v, ldv, rows);
        else
            failed.store(true, std::memory_order_relaxed);
    });
    // A task a position: 36 of them, several for each of a loop's threads.
    const size_t bufSize = (size_t)kBlockK * roundUp(ntiles, ks.nr);
    if (!ret && !failed.load())
        ret = parallel_for(nt, kPositions, [&](int pos) {
            float* buf = (float*)parallel_scratch(bufSize * sizeof(float));
            if (buf)
                product(pos, 0, outch, v, ldv, m, ntiles, buf);
            else
                failed.store(true, std::memory_order_relaxed);
        });
    if (!ret && !failed.load())
        ret = parallel_for(nt, outch, [&](int oc) {
            transformOut(oc, 0, ntiles, m + (size_t)oc * ldv, (size_t)outch * ldv);
        });
    return ret || failed.load() ? -100 : 0;
}

} // namespace ncnn
