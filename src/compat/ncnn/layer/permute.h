#ifndef NCNN_LAYER_PERMUTE_H
#define NCNN_LAYER_PERMUTE_H

#include "../layer.h"

namespace ncnn {

// Reorders the axes; order_type picks which input axis becomes output w, h, (d,) c.
class Permute : public Layer
{
public:
    enum { kOrderType = 0 };
    Permute();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int order_type;
};

} // namespace ncnn

#endif
