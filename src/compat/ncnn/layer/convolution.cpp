/*
 * Computes a 2-D convolution as a matrix product: one row of weights per output channel, times a
 * matrix with one column per output position holding the inputs under the kernel there.
 * load_param, load_model and create_pipeline run in that order, the last one packing the weights.
 * forward checks the shapes, allocates the output and goes to Winograd or to forward_sgemm, which
 * multiplies the input directly or has packConvColumns build the second matrix in panels. With
 * that path switched off, or nothing packed yet, forward_reference runs the plain loops.
 */
#include "convolution.h"

#include <vector>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

namespace {

struct ConvPackContext
{
    const Mat* in;
    const ConvParams* p;
    int outw;
    int pad_left;
    int pad_top;
};

// The fused activation over one finished tile of the output.
void activateTile(const void* ctx, float* c, int ldc, int m0, int m1, int n0, int n1)
{
    const FusedActivation& act = *(const FusedActivation*)ctx;
    for (int r = m0; r < m1; r++)
        act.apply_fast(c + (size_t)r * ldc + n0, (size_t)(n1 - n0));
}

// Rows (q, ky, kx) and output-position columns of im2col, packed in panels of nr columns;
// taps outside the input read pad_value.
void packConvColumns(const void* vctx, int k0, int kc, int n0, int n1, int nr, float* out)
{
    const ConvPackContext& c = *(const ConvPackContext*)vctx;
    const Mat& in = *c.in;
    const ConvParams& p = *c.p;
    const int maxk = p.kernel_w * p.kernel_h;
    const int w = in.w, h = in.h;
    const float pv = p.pad_value;
    // One im2col row at a time into a short line (whole output-row pieces, contiguous copies),
    // then dealt out to the panels.
    const int kLine = 512;
    float line[kLine];
    for (int c0 = n0; c0 < n1; c0 += kLine)
    {
        const int cn = n1 - c0 < kLine ? n1 - c0 : kLine; // a multiple of nr except at the end
        // Columns number the output positions row by row: with outw = 5, column 12 is row 2,
        // position 2.
        const int i0 = c0 / c.outw, j0 = c0 % c.outw;
        for (int kk = 0; kk < kc; kk++)
        {
            const int kidx = k0 + kk;
            // Rows run over channels, then kernel rows, then taps. For a 3x3 kernel, kidx 14 is
            // channel 1, ky 1, kx 2.
            const int q = kidx / maxk, r = kidx % maxk;
            const int ky = r / p.kernel_w, kx = r % p.kernel_w;
            const float* s = (const float*)in.data + in.cstep * q;
            // Subtracting the pads here stands in for a padded copy of the input: coordinates that
            // fall outside it are filled with pad_value below.
            const int dy = ky * p.dilation_h - c.pad_top;
            const int dx = kx * p.dilation_w - c.pad_left;
            int t = 0, i = i0, j = j0;
            while (t < cn)
            {
                const int seg = cn - t < c.outw - j ? cn - t : c.outw - j;
                const int y = i * p.stride_h + dy;
                float* o = line + t;
                if (y < 0 || y >= h)
                {
                    for (int e = 0; e < seg; e++)
                        o[e] = pv;
                }
                else
                {
                    const float* row = s + (size_t)y * w;
                    const int x0 = j * p.stride_w + dx;
                    // Columns e with x0 + e * stride inside [0, w).
                    int lo = x0 >= 0 ? 0 : (-x0 + p.stride_w - 1) / p.stride_w;
                    // With w = 7, x0 = -3 and stride 2, lo is 2 and hi is 5, which reads columns
                    // 1, 3 and 5. The x0 >= w test is needed because the division truncates
                    // towards zero: x0 = 7 would give -1 / 2 + 1 = 1, a read past the row.
                    int hi = x0 >= w ? 0 : (w - 1 - x0) / p.stride_w + 1;
                    if (hi > seg)
                        hi = seg;
                    // When the piece ends inside the left padding, or no column hits the input, lo
                    // drops to hi and the last fill loop covers the rest.
                    if (lo > hi)
                        lo = hi;
                    for (int e = 0; e < lo; e++)
                        o[e] = pv;
                    if (p.stride_w == 1)
                    {
                        for (int e = lo; e < hi; e++)
                            o[e] = row[x0 + e];
                    }
                    else
                    {
                        for (int e = lo; e < hi; e++)
                            o[e] = row[x0 + e * p.stride_w];
                    }
                    for (int e = hi; e < seg; e++)
                        o[e] = pv;
                }
                t += seg;
                j = 0;
                i++;
            }
            // Chunks must start on a panel boundary for this index to be right, so kLine has to be
            // a multiple of nr whenever there is more than one chunk.
            const int firstPanel = (c0 - n0) / nr;
            const int chunkPanels = (cn + nr - 1) / nr;
            for (int pi = 0; pi < chunkPanels; pi++)
            {
                // A panel is kc rows of nr neighbouring values, so each pass of kk fills one row
                // in every panel of the chunk.
                float* dst = out + ((size_t)(firstPanel + pi) * kc + kk) * nr;
                const float* src = line + pi * nr;
                const int valid = cn - pi * nr < nr ? cn - pi * nr : nr;
                for (int e = 0; e < valid; e++)
                    dst[e] = src[e];
                // The last panel is filled up to full width: 20 columns with nr = 8 make three
                // panels, the third with 4 zeros in each row.
                for (int e = valid; e < nr; e++)
                    dst[e] = 0.f;
            }
        }
    }
}

} // namespace

Convolution::Convolution() : packed_with(0), winograd_ready(false)
{
    one_blob_only = true;
}

int Convolution::load_param(const ParamDict& pd)
{
    return p.load(pd, false);
}

int Convolution::load_model(const ModelBin& mb)
{
    return load_weight_and_bias(mb, p.weight_data_size, p.bias_term, p.num_output, weight_data, bias_data);
}

int Convolution::create_pipeline(const Option&)
{
    // The weights as the A operand of the GEMM: num_output rows of in_c * kh * kw.
    const IsaKernels& ks = select_kernels();
    const int k = p.weight_data_size / p.num_output;
    weight_packed.create((int)gemm_packed_a_size(ks, p.num_output, k));
    if (weight_packed.empty())
        return -100;
    gemm_pack_a(ks, (const float*)weight_data.data, k, p.num_output, k, (float*)weight_packed.data);
    // forward takes the packed path only once this is set, so it comes after the packing. The
    // packed layout belongs to these kernels, and the same table must be handed to the GEMM.
    packed_with = &ks;
    std::lock_guard<std::mutex> hold(winograd_lock);
    // Drops a Winograd copy made from earlier weights, so that a later forward transforms the
    // current ones.
    weight_winograd.release();
    winograd_ready.store(false);
    return 0;
}

int Convolution::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    // A vector through a 1x1 kernel is the old inner-product form: the result is a vector too.
    if (bottom_blob.dims == 1 && p.kernel_w == 1 && p.kernel_h == 1 && !bottom_blob.empty())
    {
        Mat out3d;
        // Each element becomes a 1x1 channel. The reshaped blob has rank 3, so the nested call
        // does not come back here.
        int ret = forward(bottom_blob.reshape(1, 1, bottom_blob.w), out3d, opt);
        if (ret)
            return ret;
        top_blob = out3d.reshape(out3d.c);
        return top_blob.empty() ? -100 : 0;
    }
    if (!opt.use_sgemm_convolution || !packed_with)
        return forward_reference(bottom_blob, top_blob, opt);
    Mat in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    // The weight count fixes the input channels: 432 weights with a 3x3 kernel and 16 outputs
    // accept 3 channels. The product is taken in 64 bits because it could overflow an int.
    if (in.dims != 3 || (int64_t)in.c * p.kernel_w * p.kernel_h * p.num_output != p.weight_data_size)
        return -1;
    int l, r, t, b;
    p.resolve_pads(in, &l, &r, &t, &b);
    Mat shape;
    shape.w = in.w + l + r;
    shape.h = in.h + t + b;
    int outw, outh;
    if (p.output_size(shape, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    if (top_blob.empty())
        return -100;
    if (opt.use_winograd_convolution && use_winograd(top_blob))
        return forward_winograd(in, top_blob, opt);
    return forward_sgemm(in, top_blob, opt);
}

int Convolution::forward_sgemm(const Mat& in, Mat& top_blob, const Option& opt) const
{
    const int outw = top_blob.w, outh = top_blob.h;
    const int inch = in.c;
    const int maxk = p.kernel_w * p.kernel_h;
    const int k = inch * maxk;
    const int n = outw * outh;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    int pl, pr, pt, pb;
    p.resolve_pads(in, &pl, &pr, &pt, &pb);

    const float* b = (const float*)in.data;
    int ldb = (int)in.cstep;
    // For an unpadded 1x1 kernel with stride 1 the im2col matrix equals the input: one row per
    // channel, cstep apart, and one column per pixel.
    bool direct = maxk == 1 && p.stride_w == 1 && p.stride_h == 1 && pl == 0 && pr == 0 && pt == 0 && pb == 0;
    // The micro kernel applies the activation as it stores a tile; mish runs after each tile.
    const KernelActivation act = p.activation.kernel();
    const bool inKernel = kernel_activation_supported(act.type);
    // Either the epilogue or the kernel's own activation is passed on, not both, or the output
    // would be activated twice.
    TileEpilogue epilogue = p.activation.type != FusedActivation::kNone && !inKernel ? activateTile : 0;
    if (direct)
    {
        return gemm(*packed_with, (const float*)weight_packed.data, p.num_output, k, b, ldb, 0, n, (float*)top_blob.data,
                (int)top_blob.cstep, bias, 0, opt, epilogue, &p.activation, inKernel ? &act : 0);
    }
    // B is the im2col matrix, built panel by panel inside the GEMM instead of in memory.
    ConvPackContext ctx = {&in, &p, outw, pl, pt};
    return gemm_pack_b(*packed_with, (const float*)weight_packed.data, p.num_output, k, packConvColumns, &ctx, n,
            (float*)top_blob.data, (int)top_blob.cstep, bias, 0, opt, epilogue, &p.activation, inKernel ? &act : 0);
}

int Convolution::forward_reference(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    if (in.dims != 3)
        return -1;
    const int inch = in.c;
    const int maxk = p.kernel_w * p.kernel_h;
    if ((int64_t)inch * maxk * p.num_output != p.weight_data_size)
        return -1;

    Mat padded;
    int ret = p.pad_input(in, padded, opt);
    if (ret)
        return ret;
    int outw, outh;
    if (p.output_size(padded, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    if (top_blob.empty())
        return -100;

    // Tap offsets within the padded plane, row-major over the kernel.
    std::vector<int> offsets(maxk);
    // With a 3x3 kernel, dilation 2 and a padded width of 10, the offsets are 0, 2, 4, 20, 22, 24,
    // 40, 42 and 44.
    for (int ky = 0, k = 0; ky < p.kernel_h; ky++)
        for (int kx = 0; kx < p.kernel_w; kx++)
            offsets[k++] = ky * p.dilation_h * padded.w + kx * p.dilation_w;

    const float* weights = (const float*)weight_data.data;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    int nt = loop_threads(opt, (int64_t)outw * outh * p.num_output * inch * maxk);
    return parallel_for(nt, (int)p.num_output, [&](int oc) {
        float* o = (float*)top_blob.data + top_blob.cstep * oc;
        for (int i = 0; i < outh; i++)
        {
            for (int j = 0; j < outw; j++)
            {
                float sum = bias ? bias[oc] : 0.f;
                // Weights are stored per output channel, then per input channel, then per tap, so
                // wp moves on by one kernel for each q.
                const float* wp = weights + (size_t)oc * inch * maxk;
                for (int q = 0; q < inch; q++)
                {
                    const float* s = (const float*)padded.data + padded.cstep * q
                            + (size_t)i * p.stride_h * padded.w + (size_t)j * p.stride_w;
                    for (int k = 0; k < maxk; k++)
                        sum += s[offsets[k]] * wp[k];
                    wp += maxk;
                }
                o[j] = p.activation(sum);
            }
            o += outw;
        }
    });
}

} // namespace ncnn
