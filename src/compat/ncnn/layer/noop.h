#ifndef NCNN_LAYER_NOOP_H
#define NCNN_LAYER_NOOP_H

#include "../layer.h"

namespace ncnn {

// Passes its bottoms through as its tops.
class Noop : public Layer
{
public:
    Noop();
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;
};

} // namespace ncnn

#endif
