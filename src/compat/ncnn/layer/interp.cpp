/*
 * Resizes the planes of a float blob by nearest, bilinear or bicubic sampling. Both forward()
 * overloads only settle the target size, from parameters and scales or from the shape of a second
 * blob, and hand over to resize(). There the source indices and weights are computed once per
 * output column and row, then shared read-only by the channel loop. Vectors and blobs already of
 * the target size leave resize() before any sampling.
 */
#include "interp.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

namespace {

const int kMaxOutputExtent = 1 << 15;

// Source index and weight of output column dx for bilinear resizing.
void bilinearCoord(int dx, double scale, bool alignCorner, int w, int* sx, float* fx)
{
    // Without aligned corners, pixel centres are mapped: for 4 columns widened to 8 the scale is
    // 0.5, and dx = 3 gives 3.5 * 0.5 - 0.5 = 1.25, so source column 1 with weight 0.25 on column
    // 2.
    float f = alignCorner ? (float)(dx * scale) : (float)((dx + 0.5) * scale - 0.5);
    int s = (int)floorf(f);
    f -= (float)s;
    // Left of the first centre (dx = 0 gives -0.25 in that case) the first pixel is taken
    // unblended.
    if (s < 0)
    {
        s = 0;
        f = 0.f;
    }
    // At the last column the index steps back by one and the weight becomes 1, which still selects
    // the last pixel but keeps sx + 1 inside the row. A one-pixel source has no neighbour, so it
    // gets index 0 and weight 0.
    if (s >= w - 1)
    {
        s = w >= 2 ? w - 2 : 0;
        f = w >= 2 ? 1.f : 0.f;
    }
    *sx = s;
    *fx = f;
}

// Weights for the pixels at offsets -1, 0, 1 and 2 from the floored position, with fx the fraction
// in between. The last is the remainder, so the four add up to 1; fx = 0.5 gives -0.09375,
// 0.59375, 0.59375, -0.09375.
void cubicCoeffs(float fx, float* c)
{
    const float A = -0.75f;
    float x0 = fx + 1.f, x1 = fx, x2 = 1.f - fx;
    c[0] = ((A * x0 - 5 * A) * x0 + 8 * A) * x0 - 4 * A;
    c[1] = ((A + 2) * x1 - (A + 3)) * x1 * x1 + 1;
    c[2] = ((A + 2) * x2 - (A + 3)) * x2 * x2 + 1;
    c[3] = 1.f - c[0] - c[1] - c[2];
}

inline int clampIndex(int v, int n)
{
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

} // namespace

Interp::Interp()
    : resize_type(0), height_scale(1.f), width_scale(1.f), output_height(0), output_width(0), dynamic_target_size(0),
      align_corner(0)
{
    one_blob_only = true;
}

int Interp::load_param(const ParamDict& pd)
{
    resize_type = pd.get(kResizeType, 0);
    height_scale = pd.get(kHeightScale, 1.f);
    width_scale = pd.get(kWidthScale, 1.f);
    output_height = pd.get(kOutputHeight, 0);
    output_width = pd.get(kOutputWidth, 0);
    dynamic_target_size = pd.get(kDynamicTargetSize, 0);
    align_corner = pd.get(kAlignCorner, 0);
    if (resize_type < 0 || resize_type > 3)
        return -1;
    if (output_height < 0 || output_width < 0 || output_height > kMaxOutputExtent || output_width > kMaxOutputExtent)
        return -1;
    // Written as a negated conjunction so that a NaN scale, for which every comparison is false,
    // is rejected too.
    if (!(height_scale >= 0.f && height_scale <= kMaxOutputExtent && width_scale >= 0.f && width_scale <= kMaxOutputExtent))
        return -1;
    // A dynamic target size needs a second blob, of which only w and h are used.
    one_blob_only = dynamic_target_size == 0;
    return 0;
}

int Interp::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    // Both extents must be nonzero to count; if either is 0, both sides come from the scales. The
    // product is truncated: width 5 at scale 1.5 gives 7.
    bool sizeGiven = output_width != 0 && output_height != 0;
    int outw = sizeGiven ? output_width : (int)(in.w * width_scale);
    int outh = sizeGiven ? output_height : (int)(in.h * height_scale);
    return resize(in, top_blob, outw, outh, sizeGiven, opt);
}

int Interp::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.size() != 2 || top_blobs.size() != 1 || bottom_blobs[0].empty() || bottom_blobs[1].empty())
        return -1;
    const Mat& ref = bottom_blobs[1];
    bool sizeGiven = output_width != 0;
    return resize(bottom_blobs[0], top_blobs[0], ref.w, ref.h, sizeGiven, opt);
}

int Interp::resize(const Mat& in, Mat& out, int outw, int outh, bool sizeGiven, const Option& opt) const
{
    if (in.empty() || in.elemsize != 4 || in.dims > 3)
        return -1;
    if (resize_type == 0)
        return -1;
    if (in.dims == 2)
        outh = in.h; // only w is resized
    if (outw <= 0 || outh <= 0 || outw > kMaxOutputExtent || outh > kMaxOutputExtent)
        return -1;

    if (in.dims == 1)
    {
        // A vector becomes outw x outh planes, each filled with its value.
        out.create(outw, outh, in.w);
        if (out.empty())
            return -100;
        for (int q = 0; q < in.w; q++)
        {
            float* o = (float*)out.data + out.cstep * q;
            for (size_t i = 0; i < (size_t)outw * outh; i++)
                o[i] = ((const float*)in.data)[q];
        }
        return 0;
    }
    if (outw == in.w && outh == in.h)
    {
        out = in;
        return 0;
    }

    const int w = in.w, h = in.h;
    const int channels = in.dims == 3 ? in.c : 1;
    if (in.dims == 3)
        out.create(outw, outh, channels);
    else
        out.create(outw, outh);
    if (out.empty())
        return -100;
    // A 2-D blob is a single plane, so its channel step is never needed.
    const size_t inStep = in.dims == 3 ? in.cstep : 0;
    const size_t outStep = out.dims == 3 ? out.cstep : 0;
    // About 0.5 ns an output element (gathered loads).
    int nt = loop_threads(opt, (int64_t)outw * outh * channels * 6);

    if (resize_type == kNearest)
    {
        // Source pixels per output pixel. With scales, the exact reciprocal is used and not the
        // ratio of the truncated sizes: width 5 at scale 1.5 steps by 0.667, where 5 / 7 would be
        // 0.714.
        float sw = sizeGiven ? (float)w / outw : 1.f / width_scale;
        float sh = sizeGiven ? (float)h / outh : 1.f / height_scale;
        std::vector<int> xs(outw), ys(outh);
        for (int x = 0; x < outw; x++)
        {
            int v = (int)(x * sw);
            xs[x] = v < w - 1 ? v : w - 1;
        }
        for (int y = 0; y < outh; y++)
        {
            int v = (int)(y * sh);
            ys[y] = v < h - 1 ? v : h - 1;
        }
        return parallel_for(nt, (int)channels, [&](int q) {
            const float* s = (const float*)in.data + inStep * q;
            float* o = (float*)out.data + outStep * q;
            for (int y = 0; y < outh; y++)
            {
                // An upscaled map repeats its source rows: copy the row just made.
                if (y > 0 && ys[y] == ys[y - 1])
                {
                    // The test for y > 0 keeps o - outw within this channel's output.
                    memcpy(o, o - outw, (size_t)outw * sizeof(float));
                    o += outw;
                    continue;
                }
                const float* row = s + (size_t)ys[y] * w;
                for (int x = 0; x < outw; x++)
                    o[x] = row[xs[x]];
                o += outw;
            }
        });
    }

    const bool ac = align_corner != 0;
    // Aligned corners map the last output column exactly onto the last source column: 4 to 7
    // columns gives 3 / 6 = 0.5, and 6 * 0.5 = 3. A single output column would divide by zero, so
    // it uses scale 0 and reads column 0.
    double scw = ac ? (outw > 1 ? (double)(w - 1) / (outw - 1) : 0.0) : (double)w / outw;
    double sch = ac ? (outh > 1 ? (double)(h - 1) / (outh - 1) : 0.0) : (double)h / outh;

    if (resize_type == kBilinear)
    {
        std::vector<int> xs(outw), ys(outh);
        std::vector<float> fxs(outw), fys(outh);
        for (int x = 0; x < outw; x++)
            bilinearCoord(x, scw, ac, w, &xs[x], &fxs[x]);
        for (int y = 0; y < outh; y++)
            bilinearCoord(y, sch, ac, h, &ys[y], &fys[y]);
        // With a source only one pixel wide or high the neighbour offset is 0, so both taps read
        // the same pixel and stay in bounds.
        const int x1off = w >= 2 ? 1 : 0;
        const int y1off = h >= 2 ? 1 : 0;
        return parallel_for(nt, (int)channels, [&](int q) {
            const float* s = (const float*)in.data + inStep * q;
            float* o = (float*)out.data + outStep * q;
            // Scratch rows belong to one channel's call, so parallel channels do not share them.
            // Each output row is blended horizontally into these two, then vertically.
            std::vector<float> row0(outw), row1(outw);
            for (int y = 0; y < outh; y++)
            {
                const float* r0 = s + (size_t)ys[y] * w;
                const float* r1 = r0 + (size_t)y1off * w;
                for (int x = 0; x < outw; x++)
                {
                    float a1 = fxs[x], a0 = 1.f - a1;
                    int sx = xs[x];
                    row0[x] = r0[sx] * a0 + r0[sx + x1off] * a1;
                    row1[x] = r1[sx] * a0 + r1[sx + x1off] * a1;
                }
                float b1 = fys[y], b0 = 1.f - b1;
                for (int x = 0; x < outw; x++)
                    o[x] = row0[x] * b0 + row1[x] * b1;
                o += outw;
            }
        });
    }

    // Bicubic: taps beyond the border fold onto the edge pixel.
    std::vector<int> xs(outw), ys(outh);
    std::vector<float> cx((size_t)outw * 4), cy((size_t)outh * 4);
    for (int x = 0; x < outw; x++)
    {
        float f = ac ? (float)(x * scw) : (float)((x + 0.5) * scw - 0.5);
        int sx = (int)floorf(f);
        // The index stays unclamped and may be -1 or lower; the taps are clamped one by one when
        // read, so the weights still fit the true position.
        xs[x] = sx;
        cubicCoeffs(f - sx, &cx[(size_t)x * 4]);
    }
    for (int y = 0; y < outh; y++)
    {
        float f = ac ? (float)(y * sch) : (float)((y + 0.5) * sch - 0.5);
        int sy = (int)floorf(f);
        ys[y] = sy;
        cubicCoeffs(f - sy, &cy[(size_t)y * 4]);
    }
    return parallel_for(nt, (int)channels, [&](int q) {
        const float* s = (const float*)in.data + inStep * q;
        float* o = (float*)out.data + outStep * q;
        std::vector<float> rows((size_t)4 * outw);
        for (int y = 0; y < outh; y++)
        {
            // Four source rows, from one above ys[y] to two below, are filtered horizontally
            // first; the column weights then combine them into one output row.
            for (int t = 0; t < 4; t++)
            {
                const float* r = s + (size_t)clampIndex(ys[y] - 1 + t, h) * w;
                float* dst = &rows[(size_t)t * outw];
                for (int x = 0; x < outw; x++)
                {
                    const float* c = &cx[(size_t)x * 4];
                    int sx = xs[x];
                    dst[x] = r[clampIndex(sx - 1, w)] * c[0] + r[clampIndex(sx, w)] * c[1]
                            + r[clampIndex(sx + 1, w)] * c[2] + r[clampIndex(sx + 2, w)] * c[3];
                }
            }
            const float* c = &cy[(size_t)y * 4];
            for (int x = 0; x < outw; x++)
                o[x] = rows[x] * c[0] + rows[(size_t)outw + x] * c[1] + rows[(size_t)2 * outw + x] * c[2]
                        + rows[(size_t)3 * outw + x] * c[3];
            o += outw;
        }
    });
}

} // namespace ncnn
