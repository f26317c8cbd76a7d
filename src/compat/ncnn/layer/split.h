#ifndef NCNN_LAYER_SPLIT_H
#define NCNN_LAYER_SPLIT_H

#include "../layer.h"

namespace ncnn {

// Hands the same buffer to every top (blobs have a single reader each).
class Split : public Layer
{
public:
    Split();
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;
};

} // namespace ncnn

#endif
