/*
 * Transposed convolution, plain or grouped: it builds the full uncropped output, then cuts it to
 * the requested size. load_param bounds the parameters that the later size arithmetic relies on,
 * and create_pipeline packs the weights for the GEMM when there is a single group. forward works
 * out the full size and calls forward_full, which uses the packed weights if packed_with is set
 * and the option allows it, and otherwise spreads each input pixel over the output with plain
 * loops. Both ways add the bias and apply the activation before the crop.
 */
#include "deconvolution.h"

#include <string.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

namespace {

// Pad codes rather than sizes: they say which side loses the odd pixel when forward crops to
// output_w x output_h.
const int kSameUpper = -233;
const int kSameLower = -234;
// Keeps kernel_w * kernel_h within 2^24, so the tap count fits an int.
const int kMaxExtent = 1 << 12;

} // namespace

Deconvolution::Deconvolution(bool _grouped)
    : num_output(0), kernel_w(0), kernel_h(0), dilation_w(1), dilation_h(1), stride_w(1), stride_h(1), pad_left(0),
      pad_right(0), pad_top(0), pad_bottom(0), output_pad_right(0), output_pad_bottom(0), output_w(0), output_h(0),
      bias_term(0), weight_data_size(0), group(1), grouped(_grouped), packed_with(0)
{
    one_blob_only = true;
}

// Missing values fall back on related ones: heights on widths, right and top pads on the left one,
// the bottom pad on the top one. A model that gives only a left pad of 1 gets 1 on each side.
int Deconvolution::load_param(const ParamDict& pd)
{
    num_output = pd.get(kNumOutput, 0);
    kernel_w = pd.get(kKernelW, 0);
    kernel_h = pd.get(kKernelH, kernel_w);
    dilation_w = pd.get(kDilationW, 1);
    dilation_h = pd.get(kDilationH, dilation_w);
    stride_w = pd.get(kStrideW, 1);
    stride_h = pd.get(kStrideH, stride_w);
    pad_left = pd.get(kPadLeft, 0);
    pad_right = pd.get(kPadRight, pad_left);
    pad_top = pd.get(kPadTop, pad_left);
    pad_bottom = pd.get(kPadBottom, pad_top);
    output_pad_right = pd.get(kOutputPadRight, 0);
    output_pad_bottom = pd.get(kOutputPadBottom, output_pad_right);
    output_w = pd.get(kOutputW, 0);
    output_h = pd.get(kOutputH, output_w);
    bias_term = pd.get(kBiasTerm, 0);
    weight_data_size = pd.get(kWeightDataSize, 0);
    // The ungrouped form ignores any group parameter, which keeps it eligible for packing.
    group = grouped ? pd.get(kGroup, 1) : 1;
    if (activation.load(pd))
        return -1;
    if (pd.get(kDynamicWeight, 0) != 0)
        return -1;
    int extents[] = {kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h};
    for (int e : extents)
    {
        if (e <= 0 || e > kMaxExtent)
            return -1;
    }
    if (num_output <= 0 || group <= 0 || num_output % group != 0)
        return -1;
    int pads[] = {pad_left, pad_right, pad_top, pad_bottom};
    for (int v : pads)
    {
        // The two codes are the only negative pads accepted.
        if (v != kSameUpper && v != kSameLower && (v < 0 || v > kMaxExtent))
            return -1;
    }
    if (output_pad_right < 0 || output_pad_bottom < 0 || output_pad_right > kMaxExtent || output_pad_bottom > kMaxExtent)
        return -1;
    if (output_w < 0 || output_h < 0 || output_w > (1 << 16) || output_h > (1 << 16))
        return -1;
    // The weights must be a whole number of kernels per output. A 4x4 kernel with 8 outputs gives
    // 128 taps, so 2048 weights mean 16 input channels per group.
    int64_t taps = (int64_t)kernel_w * kernel_h * num_output;
    if (weight_data_size <= 0 || taps > weight_data_size || weight_data_size % taps != 0)
        return -1;
    return 0;
}

int Deconvolution::load_model(const ModelBin& mb)
{
    return load_weight_and_bias(mb, weight_data_size, bias_term, num_output, weight_data, bias_data);
}

int Deconvolution::create_pipeline(const Option&)
{
    // Cleared first and set last, so that after an early return forward_full sees null and takes
    // the plain loops.
    packed_with = 0;
    if (group != 1)
        return 0;
    const int maxk = kernel_w * kernel_h;
    // load_param made this division exact, so inch * rows below equals weight_data_size and fits
    // an int.
    const int inch = weight_data_size / maxk / num_output;
    const int rows = num_output * maxk;
    Mat a(inch * rows);
    if (a.empty())
        return -100;
    const float* w = (const float*)weight_data.data;
    float* pa = (float*)a.data;
    // Turns [out][in][tap] into rows of (out, tap) with one column per input channel. With 3
    // inputs and 4 taps, output 1, input 2, tap 0 moves from index (1 * 3 + 2) * 4 = 20 to (1 * 4
    // + 0) * 3 + 2 = 14.
    for (int oc = 0; oc < num_output; oc++)
        for (int q = 0; q < inch; q++)
            for (int k = 0; k < maxk; k++)
                pa[((size_t)oc * maxk + k) * inch + q] = w[((size_t)oc * inch + q) * maxk + k];
    const IsaKernels& ks = select_kernels();
    weight_packed.create((int)gemm_packed_a_size(ks, rows, inch));
    if (weight_packed.empty())
        return -100;
    gemm_pack_a(ks, pa, inch, rows, inch, (float*)weight_packed.data);
    // The packed layout belongs to this kernel set, so forward_full_sgemm must multiply with the
    // same one.
    packed_with = &ks;
    return 0;
}

int Deconvolution::forward_full_sgemm(const Mat& in, Mat& full, const Option& opt) const
{
    const int maxk = kernel_w * kernel_h;
    const int rows = num_output * maxk;
    const int n = in.w * in.h;
    // Every (out channel, tap) row for every input position, then scattered into place.
    Mat col(n, rows);
    if (col.empty())
        return -100;
    // The input serves as the right-hand matrix as it lies: one row per channel, cstep floats
    // apart, with n positions as columns.
    int ret = gemm(*packed_with, (const float*)weight_packed.data, rows, in.c, (const float*)in.data, (int)in.cstep, 0,
            n, (float*)col.data, n, 0, 0, opt);
    if (ret)
        return ret;
    const float* bias = bias_term ? (const float*)bias_data.data : 0;
    const int fullw = full.w, fullh = full.h;
    // The scatter gathers instead, output row by output row, so that a map of few channels (the
    // detector's last one has one) is still shared out; each pixel adds its taps in the same
    // order as before (ky, then kx). About a unit per tap and ten per pixel for the activation.
    int nt = loop_threads(opt, (int64_t)fullw * fullh * num_output * (maxk + 10));
    // Aims at about four tasks a thread over all channels. With 4 threads, 1 output and 100 rows
    // this gives 16 blocks, of 7 rows each after rounding up.
    int rowBlocks = nt > 1 ? (nt * 4 + num_output - 1) / num_output : 1;
    if (rowBlocks > fullh)
        rowBlocks = fullh;
    const int blockRows = (fullh + rowBlocks - 1) / rowBlocks;
    // Counted again because of that rounding: 100 rows in sevens need 15 blocks. A sixteenth would
    // start at row 105, past the plane, with a negative row count.
    rowBlocks = (fullh + blockRows - 1) / blockRows;
    return parallel_for(nt, num_output * rowBlocks, [&](int t) {
        const int oc = t / rowBlocks;
        const int y0 = t % rowBlocks * blockRows;
        const int y1 = y0 + blockRows < fullh ? y0 + blockRows : fullh;
        float* o = (float*)full.data + full.cstep * oc;
        const float b = bias ? bias[oc] : 0.f;
        for (int y = y0; y < y1; y++)
        {
            float* orow = o + (size_t)y * fullw;
            for (int x = 0; x < fullw; x++)
                orow[x] = b;
            for (int ky = 0; ky < kernel_h; ky++)
            {
                // Input row i reaches output row i * stride_h + ky * dilation_h, solved here for
                // i. With stride 2, dilation 1 and y 5, ky 0 leaves 5 and is skipped, while ky 1
                // leaves 4, input row 2. Rows added by output_pad_bottom match no input and keep
                // just the bias.
                const int dy = y - ky * dilation_h;
                if (dy < 0 || dy % stride_h != 0 || dy / stride_h >= in.h)
                    continue;
                const int i = dy / stride_h;
                for (int kx = 0; kx < kernel_w; kx++)
                {
                    const float* crow = (const float*)col.data + ((size_t)oc * maxk + ky * kernel_w + kx) * n
                            + (size_t)i * in.w;
                    // Columns need no bounds test: the furthest write is (in.w - 1) * stride_w +
                    // (kernel_w - 1) * dilation_w, which is below fullw by the way forward
                    // computes it.
                    float* dst = orow + kx * dilation_w;
                    for (int j = 0; j < in.w; j++)
                        dst[(size_t)j * stride_w] += crow[j];
                }
            }
        }
        // Runs once the block's rows have all their taps; no other task writes them, so the
        // activation is applied once per pixel.
        activation.apply_fast(o + (size_t)y0 * fullw, (size_t)(y1 - y0) * fullw);
    });
}

int Deconvolution::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4 || in.dims != 3 || in.c % group != 0)
        return -1;
    const int maxk = kernel_w * kernel_h;
    const int inPerGroup = in.c / group;
    const int outPerGroup = num_output / group;
    if ((int64_t)inPerGroup * outPerGroup * maxk * group != weight_data_size)
        return -1;

    // Sizes are worked out in 64 bits and checked before narrowing. An input width of 10 with
    // stride 2 and a kernel of 4 gives 9 * 2 + 4 = 22, and pads of 1 later crop that to 20.
    const int64_t kextw = (int64_t)dilation_w * (kernel_w - 1) + 1;
    const int64_t kexth = (int64_t)dilation_h * (kernel_h - 1) + 1;
    const int64_t fullw64 = (int64_t)(in.w - 1) * stride_w + kextw + output_pad_right;
    const int64_t fullh64 = (int64_t)(in.h - 1) * stride_h + kexth + output_pad_bottom;
    if (fullw64 > INT32_MAX / 4 || fullh64 > INT32_MAX / 4)
        return -1;
    const int fullw = (int)fullw64, fullh = (int)fullh64;

    Mat full(fullw, fullh, num_output);
    if (full.empty())
        return -100;
    int ret = forward_full(in, full, opt);
    if (ret)
        return ret;

    // Cropping back to the requested output.
    int l = 0, r = 0, t = 0, btm = 0;
    // One positive pad is enough to choose explicit cropping; output_w and output_h are then
    // ignored, and a side holding a code counts as 0.
    if (pad_left > 0 || pad_right > 0 || pad_top > 0 || pad_bottom > 0)
    {
        l = pad_left > 0 ? pad_left : 0;
        r = pad_right > 0 ? pad_right : 0;
        t = pad_top > 0 ? pad_top : 0;
        btm = pad_bottom > 0 ? pad_bottom : 0;
    }
    else if (output_w > 0 && output_h > 0)
    {
        // The full output can only be cut, so a larger requested size is refused.
        int wcut = fullw - output_w, hcut = fullh - output_h;
        if (wcut < 0 || hcut < 0)
            return -1;
        // pad_left decides for both axes. With 3 columns to cut, kSameUpper takes 1 on the left
        // and 2 on the right, kSameLower the reverse.
        if (pad_left == kSameUpper)
        {
            l = wcut / 2;
            t = hcut / 2;
        }
        else if (pad_left == kSameLower)
        {
            l = wcut - wcut / 2;
            t = hcut - hcut / 2;
        }
        else
            return -1;
        r = wcut - l;
        btm = hcut - t;
    }
    // Also reached when neither positive pads nor an output size were given.
    if (l == 0 && r == 0 && t == 0 && btm == 0)
    {
        top_blob = full;
        return 0;
    }
    int outw = fullw - l - r, outh = fullh - t - btm;
    if (outw <= 0 || outh <= 0)
        return -1;
    top_blob.create(outw, outh, num_output);
    if (top_blob.empty())
        return -100;
    for (int q = 0; q < num_output; q++)
    {
        const float* s = (const float*)full.data + full.cstep * q;
        float* o = (float*)top_blob.data + top_blob.cstep * q;
        for (int i = 0; i < outh; i++)
            memcpy(o + (size_t)i * outw, s + (size_t)(i + t) * fullw + l, (size_t)outw * sizeof(float));
    }
    return 0;
}

// Fills full with bias, taps and activation. Grouped layers always take the loops here, since
// create_pipeline packs nothing for them.
int Deconvolution::forward_full(const Mat& in, Mat& full, const Option& opt) const
{
    if (opt.use_sgemm_convolution && packed_with)
        return forward_full_sgemm(in, full, opt);
    const int maxk = kernel_w * kernel_h;
    const int inPerGroup = in.c / group;
    const int outPerGroup = num_output / group;
    const int fullw = full.w, fullh = full.h;
    const float* weights = (const float*)weight_data.data;
    const float* bias = bias_term ? (const float*)bias_data.data : 0;
    int nt = loop_threads(opt, (int64_t)in.w * in.h * in.c * outPerGroup * maxk);
    // Split by output channel, so that no two tasks add into the same plane.
    return parallel_for(nt, (int)num_output, [&](int oc) {
        const int g = oc / outPerGroup;
        const int ocInGroup = oc % outPerGroup;
        float* o = (float*)full.data + full.cstep * oc;
        float b = bias ? bias[oc] : 0.f;
        // The bias goes in first because the loops below only accumulate.
        for (size_t i = 0; i < (size_t)fullw * fullh; i++)
            o[i] = b;
        for (int q = 0; q < inPerGroup; q++)
        {
            const float* s = (const float*)in.data + in.cstep * (g * inPerGroup + q);
            // Weight layout: [group][out/group][in/group][kh][kw].
            const float* wk = weights + (((size_t)g * outPerGroup + ocInGroup) * inPerGroup + q) * maxk;
            for (int ky = 0; ky < kernel_h; ky++)
            {
                for (int kx = 0; kx < kernel_w; kx++)
                {
                    float w = wk[ky * kernel_w + kx];
                    for (int i = 0; i < in.h; i++)
                    {
                        float* orow = o + (size_t)(i * stride_h + ky * dilation_h) * fullw + kx * dilation_w;
                        const float* srow = s + (size_t)i * in.w;
                        for (int j = 0; j < in.w; j++)
                            orow[(size_t)j * stride_w] += w * srow[j];
                    }
                }
            }
        }
        // Has to wait until every input channel has been added, as it acts on the finished sums.
        activation.apply(o, (size_t)fullw * fullh);
    });
}

} // namespace ncnn
