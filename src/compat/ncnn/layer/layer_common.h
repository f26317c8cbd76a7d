#ifndef NCNN_LAYER_COMMON_H
#define NCNN_LAYER_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "../mat.h"
#include "../option.h"

namespace ncnn {

// Loops below this many multiply-adds stay on one thread: the fork costs more than it saves.
const int64_t kParallelMinWork = 1 << 15;

// The thread count for a loop of the given total work.
inline int loop_threads(const Option& opt, int64_t work)
{
    return work < kParallelMinWork ? 1 : get_num_threads(opt);
}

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

} // namespace ncnn

#endif // NCNN_LAYER_COMMON_H
