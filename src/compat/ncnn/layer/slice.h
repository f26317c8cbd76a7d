#ifndef NCNN_LAYER_SLICE_H
#define NCNN_LAYER_SLICE_H

#include "../layer.h"

namespace ncnn {

// Cuts one axis into consecutive parts, by sizes (slices) or by end positions (indices).
class Slice : public Layer
{
public:
    enum { kSlices = 0, kAxis = 1, kIndices = 2 };
    Slice();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    Mat slices;
    int axis;
    Mat indices;
};

} // namespace ncnn

#endif
