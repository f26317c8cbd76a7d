#ifndef NCNN_LAYER_CONCAT_H
#define NCNN_LAYER_CONCAT_H

#include "../layer.h"

namespace ncnn {

// Joins inputs of equal rank along one axis (0 = outermost).
class Concat : public Layer
{
public:
    enum { kAxis = 0 };
    Concat();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    int axis;
};

} // namespace ncnn

#endif
