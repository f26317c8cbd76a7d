#ifndef NCNN_LAYER_BATCHNORM_H
#define NCNN_LAYER_BATCHNORM_H

#include "../layer.h"

namespace ncnn {

// y = b * x + a per channel, with a and b folded from slope, mean, variance and bias at load.
class BatchNorm : public Layer
{
public:
    enum { kChannels = 0, kEps = 1 };
    BatchNorm();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

    int channels;
    float eps;
    Mat a_data;
    Mat b_data;
};

} // namespace ncnn

#endif
