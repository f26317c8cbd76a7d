/*
 * Hands each top the bottom of the same index; surplus bottoms are dropped, surplus tops fail with
 * -1.
 */
#include "noop.h"

namespace ncnn {

Noop::Noop() {}

int Noop::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option&) const
{
    if (top_blobs.size() > bottom_blobs.size())
        return -1;
    for (size_t i = 0; i < top_blobs.size(); i++)
        top_blobs[i] = bottom_blobs[i];
    return 0;
}

} // namespace ncnn
