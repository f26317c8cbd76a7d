#ifndef NCNN_LAYER_SOFTMAX_H
#define NCNN_LAYER_SOFTMAX_H

#include "../layer.h"

namespace ncnn {

// exp(x - max) / sum along one axis (0 = outermost), in place.
class Softmax : public Layer
{
public:
    enum { kAxis = 0, kFixbug0 = 1 };
    Softmax();
    int load_param(const ParamDict& pd) override;
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

    int axis;
};

} // namespace ncnn

#endif
