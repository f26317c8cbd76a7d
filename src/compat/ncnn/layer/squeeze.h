#ifndef NCNN_LAYER_SQUEEZE_H
#define NCNN_LAYER_SQUEEZE_H

#include "../layer.h"

namespace ncnn {

// Removes extent-1 axes: the listed ones (axes, outermost first) or by the legacy flags.
class Squeeze : public Layer
{
public:
    enum { kSqueezeW = 0, kSqueezeH = 1, kSqueezeC = 2, kAxes = 3, kSqueezeD = 11 };
    Squeeze();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int squeeze_w, squeeze_h, squeeze_d, squeeze_c;
    Mat axes;
};

// Inserts extent-1 axes at the listed positions of the output (outermost first).
class ExpandDims : public Layer
{
public:
    enum { kExpandW = 0, kExpandH = 1, kExpandC = 2, kAxes = 3, kExpandD = 11 };
    ExpandDims();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int expand_w, expand_h, expand_d, expand_c;
    Mat axes;
};

} // namespace ncnn

#endif
