/*
 * Shared groundwork for the layers: loading weights, padding, cropping and walking a blob along an
 * axis. Axis-based helpers take their extents from shape_outer_first(), so axis 0 is the outermost
 * one whatever the rank. Channels of blobs with three or more dimensions may be padded, which is
 * why they are reached through cstep while the data inside a channel is treated as dense.
 */
#include "layer_common.h"

#include "../modelbin.h"

#include <string.h>
#include "../parallel.h"

namespace ncnn {

int load_weight_and_bias(const ModelBin& mb, int weight_data_size, int bias_term, int num_output,
                         Mat& weight_data, Mat& bias_data)
{
    weight_data = mb.load(weight_data_size, 0);
    if (weight_data.empty())
        return -100;
    if (bias_term)
    {
        bias_data = mb.load(num_output, 1);
        if (bias_data.empty())
            return -100;
    }
    return 0;
}

int copy_make_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right, float v, const Option& opt)
{
    if (src.dims != 3 || top < 0 || bottom < 0 || left < 0 || right < 0)
        return -1;
    // The sums are made in 64 bits so that an oversized border is caught by the check below and
    // does not wrap.
    int64_t outw = (int64_t)src.w + left + right;
    int64_t outh = (int64_t)src.h + top + bottom;
    if (outw > INT32_MAX || outh > INT32_MAX)
        return -1;
    dst.create((int)outw, (int)outh, src.c);
    if (dst.empty())
        return -100;
    int w = src.w, h = src.h;
    int nt = loop_threads(opt, (int64_t)outw * outh * src.c);
    return parallel_for(nt, (int)src.c, [&](int q) {
        const float* s = (const float*)src.data + src.cstep * q;
        float* o = (float*)dst.data + dst.cstep * q;
        for (int y = 0; y < (int)outh; y++)
        {
            float* row = o + (size_t)y * outw;
            // Output row y shows source row y - top. With h = 2 and a border of 1 above and below,
            // rows 0 and 3 map to -1 and 2 and are all border, while rows 1 and 2 copy the source.
            int sy = y - top;
            if (sy < 0 || sy >= h)
            {
                for (int x = 0; x < (int)outw; x++)
                    row[x] = v;
                continue;
            }
            for (int x = 0; x < left; x++)
                row[x] = v;
            memcpy(row + left, s + (size_t)sy * w, (size_t)w * sizeof(float));
            for (int x = left + w; x < (int)outw; x++)
                row[x] = v;
        }
    });
}

// Writes only as many entries as the rank has, so a caller must not read ext beyond m.dims - 1.
void shape_outer_first(const Mat& m, int* ext)
{
    switch (m.dims)
    {
    case 1: ext[0] = m.w; break;
    case 2: ext[0] = m.h; ext[1] = m.w; break;
    case 3: ext[0] = m.c; ext[1] = m.h; ext[2] = m.w; break;
    default: ext[0] = m.c; ext[1] = m.d; ext[2] = m.h; ext[3] = m.w; break;
    }
}

void create_outer_first(Mat& m, int dims, const int* ext)
{
    switch (dims)
    {
    case 1: m.create(ext[0]); break;
    case 2: m.create(ext[1], ext[0]); break;
    case 3: m.create(ext[2], ext[1], ext[0]); break;
    case 4: m.create(ext[3], ext[2], ext[1], ext[0]); break;
    default: m.release(); break;
    }
}

int crop_box(const Mat& in, const int* start, const int* size, Mat& out, const Option& opt)
{
    int ext[4];
    shape_outer_first(in, ext);
    for (int i = 0; i < in.dims; i++)
    {
        // Adding in 64 bits keeps a huge start plus size from wrapping past the bound.
        if (size[i] <= 0 || start[i] < 0 || (int64_t)start[i] + size[i] > ext[i])
            return -1;
    }
    create_outer_first(out, in.dims, size);
    if (out.empty())
        return -100;
    // Viewed as 4-D [c][d][h][w] with padding between channels.
    int s4[4] = {0, 0, 0, 0}, z4[4] = {1, 1, 1, 1}, e4[4] = {1, 1, 1, 1};
    // Slot of each outermost-first axis: 3-D has no depth, so c stays in slot 0.
    static const int kSlots[5][4] = {{0}, {3}, {2, 3}, {0, 2, 3}, {0, 1, 2, 3}};
    // A 2-D box with start {1, 2} and size {2, 3} becomes s4 = {0, 0, 1, 2} and z4 = {1, 1, 2, 3};
    // unused slots keep start 0 and extent 1, so one loop serves all ranks.
    for (int i = 0; i < in.dims; i++)
    {
        int slot = kSlots[in.dims][i];
        s4[slot] = start[i];
        z4[slot] = size[i];
        e4[slot] = ext[i];
    }
    // For 1-D and 2-D the "channel" axis is part of the dense plane.
    size_t inStep = in.dims >= 3 ? in.cstep : (size_t)e4[1] * e4[2] * e4[3];
    size_t outStep = out.dims >= 3 ? out.cstep : (size_t)z4[1] * z4[2] * z4[3];
    int nt = loop_threads(opt, (int64_t)z4[0] * z4[1] * z4[2] * z4[3]);
    return parallel_for(nt, (int)z4[0], [&](int q) {
        const float* s = (const float*)in.data + inStep * (q + s4[0]);
        float* o = (float*)out.data + outStep * q;
        for (int z = 0; z < z4[1]; z++)
        {
            for (int y = 0; y < z4[2]; y++)
            {
                // Offsets step by the source extents e4, not the box sizes, since whole source
                // rows and planes lie between the copied pieces.
                const float* row = s + ((size_t)(z + s4[1]) * e4[2] + (y + s4[2])) * e4[3] + s4[3];
                memcpy(o, row, (size_t)z4[3] * sizeof(float));
                o += z4[3];
            }
        }
    });
}

// The axis must already lie in 0..dims-1; see normalize_axis().
LineSet axis_lines(const Mat& m, int axis)
{
    int ext[4];
    shape_outer_first(m, ext);
    LineSet s;
    if (m.dims >= 3 && axis == 0)
    {
        // Across channels: one line per position of the plane.
        int64_t plane = (int64_t)m.w * m.h * m.d;
        s.count = plane;
        s.len = m.c;
        // Neighbours along a line sit one channel apart. As perChannel equals count, line() finds
        // channel 0 for each valid index and uses the index itself as the offset in the plane.
        s.stride = m.cstep;
        s.perChannel = plane;
        s.inner = plane;
        s.channelStep = 0;
        return s;
    }
    int first = m.dims >= 3 ? 1 : 0;
    int64_t outer = 1, inner = 1;
    for (int k = first; k < axis; k++)
        outer *= ext[k];
    for (int k = axis + 1; k < m.dims; k++)
        inner *= ext[k];
    int channels = m.dims >= 3 ? m.c : 1;
    s.len = ext[axis];
    s.stride = (size_t)inner;
    s.inner = inner;
    s.perChannel = outer * inner;
    s.count = s.perChannel * channels;
    s.channelStep = m.dims >= 3 ? m.cstep : 0;
    return s;
}

} // namespace ncnn
