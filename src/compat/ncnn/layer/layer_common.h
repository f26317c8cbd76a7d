#ifndef NCNN_LAYER_COMMON_H
#define NCNN_LAYER_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "../mat.h"
#include "../option.h"
#include "../parallel.h"

namespace ncnn {

// The thread count for a loop of the given total work (multiply-adds or element operations):
// 1 or the full count, whichever is quicker once the region's cost is counted.
inline int loop_threads(const Option& opt, int64_t work)
{
    return parallel_threads(opt, work);
}

class ModelBin;

// Loads the weights and, when bias_term is set, num_output biases after them, as the
// convolution-like layers and InnerProduct store them. -100 when the stream runs short.
int load_weight_and_bias(const ModelBin& mb, int weight_data_size, int bias_term, int num_output,
                         Mat& weight_data, Mat& bias_data);

// The marker some parameters use for "not given / all remaining".
const int kUnset = -233;

// Pads every channel of a 3-D blob with a constant border; the result is new memory.
int copy_make_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right, float v, const Option& opt);

// Turns a possibly negative axis into 0..dims-1; -1 when out of range.
inline int normalize_axis(int axis, int dims)
{
    if (axis < 0)
        axis += dims;
    return (axis < 0 || axis >= dims) ? -1 : axis;
}

// Extents ordered outermost first (c, d, h, w for 4-D), the axis convention of the parameters.
void shape_outer_first(const Mat& m, int* ext);
// Creates a blob of the given rank from extents ordered outermost first.
void create_outer_first(Mat& m, int dims, const int* ext);

// Copies a box out of a blob: start and size per axis, outermost first. The result has the
// input's rank. Fails when the box leaves the blob or is empty.
int crop_box(const Mat& in, const int* start, const int* size, Mat& out, const Option& opt);

// The dense content as a 1-D blob (shared when there is no channel padding).
inline Mat flatten_dense(const Mat& m)
{
    return m.reshape(m.w * m.h * m.d * m.c);
}

// A dense 1-D blob given a rank and extents, outermost first.
inline Mat shape_dense(const Mat& flat, int dims, const int* ext)
{
    switch (dims)
    {
    case 1: return flat.reshape(ext[0]);
    case 2: return flat.reshape(ext[1], ext[0]);
    case 3: return flat.reshape(ext[2], ext[1], ext[0]);
    case 4: return flat.reshape(ext[3], ext[2], ext[1], ext[0]);
    default: return Mat();
    }
}

// The 1-D lines of a blob along one axis (outermost-first numbering): line i starts at
// line(m, i) and has len elements spaced stride apart.
struct LineSet
{
    int64_t count;
    int len;
    size_t stride;
    // Line index -> (channel, outer, inner) for ranks with separately stepped channels.
    int64_t perChannel;
    int64_t inner;
    size_t channelStep;

    float* line(Mat& m, int64_t i) const
    {
        int64_t q = i / perChannel;
        int64_t r = i % perChannel;
        int64_t o = r / inner;
        int64_t in = r % inner;
        return (float*)m.data + channelStep * q + (size_t)(o * len * inner + in);
    }
};

LineSet axis_lines(const Mat& m, int axis);

} // namespace ncnn

#endif // NCNN_LAYER_COMMON_H
