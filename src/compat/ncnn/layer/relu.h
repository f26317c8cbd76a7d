#ifndef NCNN_LAYER_RELU_H
#define NCNN_LAYER_RELU_H

#include "elementwise.h"

namespace ncnn {

// max(x, 0), or x * slope below zero.
class ReLU : public ElementwiseLayer
{
public:
    ReLU();
    int load_param(const ParamDict& pd) override;

    enum { kSlope = 0 };
    float slope;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
