#ifndef NCNN_LAYER_FLATTEN_H
#define NCNN_LAYER_FLATTEN_H

#include "../layer.h"

namespace ncnn {

// The dense content as one vector.
class Flatten : public Layer
{
public:
    Flatten();
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;
};

} // namespace ncnn

#endif
