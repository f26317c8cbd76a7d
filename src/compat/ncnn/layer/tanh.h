/*
 * Declares an element-wise activation without parameters that overrides only the plain hook.
 */
#ifndef NCNN_LAYER_TANH_H
#define NCNN_LAYER_TANH_H

#include "elementwise.h"

namespace ncnn {

// tanh(x).
class TanH : public ElementwiseLayer
{
public:
    TanH();

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
