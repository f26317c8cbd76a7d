#ifndef NCNN_LAYER_RESHAPE_H
#define NCNN_LAYER_RESHAPE_H

#include "../layer.h"

namespace ncnn {

// New extents for the same dense data; 0 copies the input extent of that name, -1 is inferred.
class Reshape : public Layer
{
public:
    enum { kW = 0, kH = 1, kC = 2, kD = 11 };
    Reshape();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int w, h, d, c;
    int ndim;
};

} // namespace ncnn

#endif
