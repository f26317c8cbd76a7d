/*
 * Reduces each channel of a 3-D fp32 Mat to maxima or means. load_param fixes and validates the
 * settings, and forward then takes one of three routes: global, adaptive or sliding window, with
 * global winning when both flags are set. The global route and the adaptive route with a single
 * output cell share reduceEveryPlane, which works on groups of channels; the other loops hand out
 * one channel per task. Tasks write to separate parts of the output, so no locking is needed. Bad
 * settings or input give -1, a failed output allocation -100.
 */
#include "pooling.h"

#include <float.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

Pooling::Pooling()
    : pooling_type(0), kernel_w(0), kernel_h(0), stride_w(1), stride_h(1), pad_left(0), pad_right(0), pad_top(0),
      pad_bottom(0), global_pooling(0), pad_mode(0), avgpool_count_include_pad(0), adaptive_pooling(0), out_w(0),
      out_h(0)
{
    // Net refuses a layer with this flag unless it has exactly one bottom and one top, and then
    // calls the single-Mat forward.
    one_blob_only = true;
}

// The order of the reads matters, because later keys fall back on fields already read. With only
// kPadLeft = 1 all four pads become 1; adding kPadTop = 2 gives 1 at left and right, 2 at top and
// bottom.
int Pooling::load_param(const ParamDict& pd)
{
    pooling_type = pd.get(kPoolingType, 0);
    kernel_w = pd.get(kKernelW, 0);
    kernel_h = pd.get(kKernelH, kernel_w);
    stride_w = pd.get(kStrideW, 1);
    stride_h = pd.get(kStrideH, stride_w);
    pad_left = pd.get(kPadLeft, 0);
    pad_right = pd.get(kPadRight, pad_left);
    pad_top = pd.get(kPadTop, pad_left);
    pad_bottom = pd.get(kPadBottom, pad_top);
    global_pooling = pd.get(kGlobalPooling, 0);
    pad_mode = pd.get(kPadMode, 0);
    avgpool_count_include_pad = pd.get(kAvgpoolCountIncludePad, 0);
    adaptive_pooling = pd.get(kAdaptivePooling, 0);
    out_w = pd.get(kOutW, 0);
    out_h = pd.get(kOutH, out_w);
    if (pooling_type != PoolMethod_MAX && pooling_type != PoolMethod_AVE)
        return -1;
    // Mode 0 pads the tail so that a last partial window still counts, mode 1 uses the pads as
    // given, and modes 2 and 3 derive the pads from the input size.
    if (pad_mode < 0 || pad_mode > 3)
        return -1;
    // The window fields are checked just for the route that uses them, so a global pooling layer
    // may leave its kernel at 0. Strides must be positive because forward divides by them.
    if (!global_pooling && !adaptive_pooling)
    {
        if (kernel_w <= 0 || kernel_h <= 0 || stride_w <= 0 || stride_h <= 0)
            return -1;
        if (pad_left < 0 || pad_right < 0 || pad_top < 0 || pad_bottom < 0)
            return -1;
        if (kernel_w > 65536 || kernel_h > 65536 || pad_left > 65536 || pad_right > 65536 || pad_top > 65536
                || pad_bottom > 65536)
            return -1;
    }
    if (adaptive_pooling && !global_pooling)
    {
        // kUnset passes and later stands for the input's own extent. Other non-positive extents
        // are refused, since forward_adaptive divides by them.
        if ((out_w <= 0 && out_w != kUnset) || (out_h <= 0 && out_h != kUnset))
            return -1;
    }
    return 0;
}

namespace {

// Number of channels reduced side by side, and also the size of the stack arrays below, so a group
// must not hold more.
const int kPlaneGroup = 8;

// Max is a template argument, so the choice costs nothing inside the loop. A NaN fails v > r and
// is skipped by the maximum, while it spreads through a sum.
template<bool Max>
inline float reduceStep(float r, float v)
{
    return Max ? (v > r ? v : r) : r + v;
}

// The max or the sum of each of count (at most kPlaneGroup) planes of plane elements, cstep
// apart. Each plane is still one chain in element order (the result is the same to the bit),
// but the chains of several planes run side by side instead of one add waiting for the last.
template<bool Max>
void reducePlanes(const float* p, size_t cstep, int count, size_t plane, float* out)
{
    float r[kPlaneGroup];
    // Start values are neutral: no finite element is below -FLT_MAX, and 0 leaves a sum unchanged.
    for (int k = 0; k < kPlaneGroup; k++)
        r[k] = Max ? -FLT_MAX : 0.f;
    // A full group walks the elements outside and the planes inside, with a fixed inner count. A
    // short last group goes plane by plane, so it reads no channel beyond count.
    if (count == kPlaneGroup)
    {
        for (size_t i = 0; i < plane; i++)
            for (int k = 0; k < kPlaneGroup; k++)
                r[k] = reduceStep<Max>(r[k], p[cstep * k + i]);
    }
    else
    {
        for (int k = 0; k < count; k++)
            for (size_t i = 0; i < plane; i++)
                r[k] = reduceStep<Max>(r[k], p[cstep * k + i]);
    }
    for (int k = 0; k < count; k++)
        out[k] = r[k];
}

} // namespace

int Pooling::forward_global(const Mat& in, Mat& out, const Option& opt) const
{
    // The result is a 1-D Mat with one element per channel, hence the step of 1 passed below.
    out.create(in.c);
    if (out.empty())
        return -100;
    return reduceEveryPlane(in, (float*)out.data, 1, opt, false);
}

int Pooling::reduceEveryPlane(const Mat& in, float* out, size_t outStep, const Option& opt, bool adaptive) const
{
    const size_t plane = (size_t)in.w * in.h;
    const bool max = pooling_type == PoolMethod_MAX;
    // Rounded up: 20 channels give (20 + 7) / 8 = 3 groups, of 8, 8 and 4 channels.
    const int groups = (in.c + kPlaneGroup - 1) / kPlaneGroup;
    int nt = loop_threads(opt, (int64_t)(plane * in.c) * 2);
    return parallel_for(nt, groups, [&](int g) {
        const int c0 = g * kPlaneGroup;
        const int count = in.c - c0 < kPlaneGroup ? in.c - c0 : kPlaneGroup;
        float r[kPlaneGroup];
        const float* p = (const float*)in.data + in.cstep * c0;
        if (max)
            reducePlanes<true>(p, in.cstep, count, plane, r);
        else
            reducePlanes<false>(p, in.cstep, count, plane, r);
        // The adaptive mean repeats the two divisions of the general loop in forward_adaptive, so
        // a one-cell output equals what that loop would give.
        for (int k = 0; k < count; k++)
            out[outStep * (c0 + k)] = max ? r[k] : adaptive ? r[k] / (float)in.h / (float)in.w : r[k] / (float)plane;
    });
}

int Pooling::forward_adaptive(const Mat& in, Mat& out, const Option& opt) const
{
    int w = in.w, h = in.h;
    int ow = out_w == kUnset ? w : out_w;
    int oh = out_h == kUnset ? h : out_h;
    out.create(ow, oh, in.c);
    if (out.empty())
        return -100;
    // One cell a channel (the squeeze of a squeeze-and-excitation block): the global form.
    // Its mean divides by w and then h, which is not always the same float as by w * h.
    if (ow == 1 && oh == 1)
        return reduceEveryPlane(in, (float*)out.data, out.cstep, opt, true);
    int nt = loop_threads(opt, (int64_t)w * h * in.c * 8);
    return parallel_for(nt, (int)in.c, [&](int q) {
        const float* p = (const float*)in.data + in.cstep * q;
        float* o = (float*)out.data + out.cstep * q;
        for (int i = 0; i < oh; i++)
        {
            // A cell starts at the rounded-down and ends at the rounded-up boundary, so neighbours
            // may overlap. For h = 5 and oh = 3 the row ranges are 0-2, 1-4 and 3-5, end excluded.
            // A range holds at least one row even when oh exceeds h, so the divisors below are not
            // zero. The 64-bit product keeps h * i from overflowing.
            int y0 = (int)((int64_t)h * i / oh);
            int y1 = (int)(((int64_t)h * (i + 1) + oh - 1) / oh);
            for (int j = 0; j < ow; j++)
            {
                int x0 = (int)((int64_t)w * j / ow);
                int x1 = (int)(((int64_t)w * (j + 1) + ow - 1) / ow);
                float r = pooling_type == PoolMethod_MAX ? -FLT_MAX : 0.f;
                for (int y = y0; y < y1; y++)
                {
                    for (int x = x0; x < x1; x++)
                    {
                        float v = p[(size_t)y * w + x];
                        if (pooling_type == PoolMethod_MAX)
                            r = v > r ? v : r;
                        else
                            r += v;
                    }
                }
                if (pooling_type == PoolMethod_AVE)
                    r = r / (float)(y1 - y0) / (float)(x1 - x0);
                o[(size_t)i * ow + j] = r;
            }
        }
    });
}

int Pooling::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4 || in.dims != 3)
        return -1;
    // Global is tested first, matching load_param, which leaves out_w and out_h unchecked when
    // global_pooling is set.
    if (global_pooling)
        return forward_global(in, top_blob, opt);
    if (adaptive_pooling)
        return forward_adaptive(in, top_blob, opt);

    int w = in.w, h = in.h;
    int pl = pad_left, pr = pad_right, pt = pad_top, pb = pad_bottom;
    int wtail = 0, htail = 0;
    if (pad_mode == 0)
    {
        // For w = 6, kernel 3, stride 2 and no pads, the remainder is 3 % 2 = 1, so one column is
        // added at the right and the width becomes (7 - 3) / 2 + 1 = 3 instead of 2. An input
        // smaller than the kernel gets no tail and is refused further down.
        int64_t rw = ((int64_t)w + pl + pr - kernel_w) % stride_w;
        int64_t rh = ((int64_t)h + pt + pb - kernel_h) % stride_h;
        if (w + pl + pr >= kernel_w && rw != 0)
            wtail = (int)(stride_w - rw);
        if (h + pt + pb >= kernel_h && rh != 0)
            htail = (int)(stride_h - rh);
        pr += wtail;
        pb += htail;
    }
    else if (pad_mode == 2 || pad_mode == 3)
    {
        // Pads just enough for ceil(w / stride) outputs. For w = 6, kernel 3 and stride 2, wpad =
        // 3 + 2 * 2 - 6 = 1: mode 2 puts that odd column at the right, mode 3 at the left. A
        // negative wpad, possible when the stride exceeds the kernel, means no padding.
        int64_t wpad = kernel_w + (int64_t)((w - 1) / stride_w) * stride_w - w;
        int64_t hpad = kernel_h + (int64_t)((h - 1) / stride_h) * stride_h - h;
        pl = pr = pt = pb = 0;
        if (wpad > 0)
        {
            pl = (int)(pad_mode == 2 ? wpad / 2 : wpad - wpad / 2);
            pr = (int)(wpad - pl);
        }
        if (hpad > 0)
        {
            pt = (int)(pad_mode == 2 ? hpad / 2 : hpad - hpad / 2);
            pb = (int)(hpad - pt);
        }
    }

    int64_t pw = (int64_t)w + pl + pr;
    int64_t ph = (int64_t)h + pt + pb;
    // Past this check both quotients below are at least 0, so the output has at least one cell per
    // channel.
    if (pw < kernel_w || ph < kernel_h)
        return -1;
    int outw = (int)((pw - kernel_w) / stride_w + 1);
    int outh = (int)((ph - kernel_h) / stride_h + 1);

    // A shallow copy, so without pads the windows read the input directly. The pad value cannot
    // win a maximum and adds nothing to a sum.
    Mat padded = in;
    float padValue = pooling_type == PoolMethod_MAX ? -FLT_MAX : 0.f;
    if (pl || pr || pt || pb)
    {
        int ret = copy_make_border(in, padded, pt, pb, pl, pr, padValue, opt);
        if (ret)
            return ret;
    }
    top_blob.create(outw, outh, in.c);
    if (top_blob.empty())
        return -100;

    // Cells of the explicit pads (and of the tail pad in mode 0) are left out of the divisor.
    int validY0 = pad_top, validY1 = (int)ph - pad_bottom - htail;
    // With w = 6, kernel 3, stride 2 and a tail of 1, validX1 is 7 - 0 - 1 = 6; the last window
    // covers columns 4 to 6 and counts two of them per row.
    int validX0 = pad_left, validX1 = (int)pw - pad_right - wtail;
    const int padw = (int)pw;
    int nt = loop_threads(opt, (int64_t)outw * outh * in.c * (kernel_w * kernel_h * 2 + 8));
    return parallel_for(nt, (int)in.c, [&](int q) {
        const float* p = (const float*)padded.data + padded.cstep * q;
        float* o = (float*)top_blob.data + top_blob.cstep * q;
        for (int i = 0; i < outh; i++)
        {
            int sy = i * stride_h;
            for (int j = 0; j < outw; j++)
            {
                int sx = j * stride_w;
                if (pooling_type == PoolMethod_MAX)
                {
                    float r = -FLT_MAX;
                    for (int ky = 0; ky < kernel_h; ky++)
                    {
                        // Rows are padw apart, not in.w, because p may point into the padded copy.
                        const float* row = p + (size_t)(sy + ky) * padw + sx;
                        for (int kx = 0; kx < kernel_w; kx++)
                            r = row[kx] > r ? row[kx] : r;
                    }
                    o[j] = r;
                    continue;
                }
                float s = 0.f;
                int count = 0;
                for (int ky = 0; ky < kernel_h; ky++)
                {
                    int yy = sy + ky;
                    const float* row = p + (size_t)yy * padw + sx;
                    for (int kx = 0; kx < kernel_w; kx++)
                    {
                        int xx = sx + kx;
                        s += row[kx];
                        if (yy >= validY0 && yy < validY1 && xx >= validX0 && xx < validX1)
                            count++;
                    }
                }
                // With this flag the divisor is the full kernel area, tail pad included.
                if (avgpool_count_include_pad)
                    count = kernel_w * kernel_h;
                // A window lying wholly in excluded pads has count 0 and yields 0 instead of a
                // division by zero.
                o[j] = count > 0 ? s / (float)count : 0.f;
            }
            o += outw;
        }
    });
}

} // namespace ncnn
