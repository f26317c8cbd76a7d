#ifndef NCNN_LAYER_ELU_H
#define NCNN_LAYER_ELU_H

#include "elementwise.h"

namespace ncnn {

// x, or alpha * (exp(x) - 1) below zero.
class ELU : public ElementwiseLayer
{
public:
    ELU();
    int load_param(const ParamDict& pd) override;

    enum { kAlpha = 0 };
    float alpha;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
