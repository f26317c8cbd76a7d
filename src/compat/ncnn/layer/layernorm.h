#ifndef NCNN_LAYER_LAYERNORM_H
#define NCNN_LAYER_LAYERNORM_H

#include "../layer.h"

namespace ncnn {

// Normalises contiguous groups (a row, a plane, ...) to zero mean and unit variance, then
// scales by gamma and shifts by beta.
class LayerNorm : public Layer
{
public:
    enum { kAffineSize = 0, kEps = 1, kAffine = 2 };
    LayerNorm();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

    int affine_size;
    float eps;
    int affine;
    Mat gamma_data;
    Mat beta_data;
};

} // namespace ncnn

#endif
