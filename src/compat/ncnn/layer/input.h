#ifndef NCNN_LAYER_INPUT_H
#define NCNN_LAYER_INPUT_H

#include "../layer.h"

namespace ncnn {

// A network input: never runs, the caller feeds its top. The shape is only a hint.
class Input : public Layer
{
public:
    enum { kW = 0, kH = 1, kC = 2, kD = 11 };
    Input();
    int load_param(const ParamDict& pd) override;
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

    int w, h, d, c;
};

} // namespace ncnn

#endif
