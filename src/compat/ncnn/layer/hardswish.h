/*
 * Declares an elementwise activation with alpha and beta under parameter ids 0 and 1, applied to a
 * float buffer by apply().
 */
#ifndef NCNN_LAYER_HARDSWISH_H
#define NCNN_LAYER_HARDSWISH_H

#include "elementwise.h"

namespace ncnn {

// x * clamp(x * alpha + beta, 0, 1).
class HardSwish : public ElementwiseLayer
{
public:
    HardSwish();
    int load_param(const ParamDict& pd) override;

    enum { kAlpha = 0, kBeta = 1 };
    float alpha, beta;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
