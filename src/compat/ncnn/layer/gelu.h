#ifndef NCNN_LAYER_GELU_H
#define NCNN_LAYER_GELU_H

#include "elementwise.h"

namespace ncnn {

// x * Phi(x); the tanh approximation when fast_gelu is set.
class GELU : public ElementwiseLayer
{
public:
    GELU();
    int load_param(const ParamDict& pd) override;

    enum { kFastGelu = 0 };
    int fast_gelu;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
