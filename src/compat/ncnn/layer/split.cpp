/*
 * Passes one input to each output by Mat assignment, which shares the buffer instead of copying
 * it.
 */
#include "split.h"

namespace ncnn {

Split::Split() {}

int Split::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option&) const
{
    if (bottom_blobs.size() != 1)
        return -1;
    for (size_t i = 0; i < top_blobs.size(); i++)
        top_blobs[i] = bottom_blobs[0];
    return 0;
}

} // namespace ncnn
