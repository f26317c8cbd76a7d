/*
 * Declares an elementwise activation that reads alpha and beta from parameter ids 0 and 1 and
 * works on a float buffer.
 */
#ifndef NCNN_LAYER_HARDSIGMOID_H
#define NCNN_LAYER_HARDSIGMOID_H

#include "elementwise.h"

namespace ncnn {

// clamp(x * alpha + beta, 0, 1).
class HardSigmoid : public ElementwiseLayer
{
public:
    HardSigmoid();
    int load_param(const ParamDict& pd) override;

    enum { kAlpha = 0, kBeta = 1 };
    float alpha, beta;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
