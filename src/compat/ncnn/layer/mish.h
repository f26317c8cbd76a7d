/*
 * Declares an activation layer that overrides apply and takes the rest of its behaviour from
 * ElementwiseLayer.
 */
#ifndef NCNN_LAYER_MISH_H
#define NCNN_LAYER_MISH_H

#include "elementwise.h"

namespace ncnn {

// x * tanh(softplus(x)).
class Mish : public ElementwiseLayer
{
public:
    Mish();

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
