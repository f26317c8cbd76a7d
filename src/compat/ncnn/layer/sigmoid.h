#ifndef NCNN_LAYER_SIGMOID_H
#define NCNN_LAYER_SIGMOID_H

#include "elementwise.h"

namespace ncnn {

// 1 / (1 + exp(-x)), with x clamped so exp stays finite.
class Sigmoid : public ElementwiseLayer
{
public:
    Sigmoid();

protected:
    void apply(float* p, size_t n) const override;
    void apply_fast(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
