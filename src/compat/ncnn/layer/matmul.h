#ifndef NCNN_LAYER_MATMUL_H
#define NCNN_LAYER_MATMUL_H

#include "../layer.h"

namespace ncnn {

// A [w=K, h=M] times B [w=N, h=K] (or [w=K, h=N] with transB), batched over c (and d).
class MatMul : public Layer
{
public:
    enum { kTransB = 0 };
    MatMul();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    int transB;
};

} // namespace ncnn

#endif
