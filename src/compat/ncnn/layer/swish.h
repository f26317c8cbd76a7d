/*
 * Declares an element-wise activation that overrides both hooks, the plain loop and the fast
 * variant.
 */
#ifndef NCNN_LAYER_SWISH_H
#define NCNN_LAYER_SWISH_H

#include "elementwise.h"

namespace ncnn {

// x / (1 + exp(-x)).
class Swish : public ElementwiseLayer
{
public:
    Swish();

protected:
    void apply(float* p, size_t n) const override;
    void apply_fast(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
