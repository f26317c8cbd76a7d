#ifndef NCNN_LAYER_ELTWISE_H
#define NCNN_LAYER_ELTWISE_H

#include "../layer.h"

namespace ncnn {

// Product, (weighted) sum or maximum of two or more inputs of one shape.
class Eltwise : public Layer
{
public:
    enum { kOpType = 0, kCoeffs = 1 };
    enum { Operation_PROD = 0, Operation_SUM = 1, Operation_MAX = 2 };
    Eltwise();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    int op_type;
    Mat coeffs;
};

} // namespace ncnn

#endif
