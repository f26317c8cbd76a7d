/*
 * Declares an element-wise layer that adds two bounds and the loop applying them to n contiguous
 * floats.
 */
#ifndef NCNN_LAYER_CLIP_H
#define NCNN_LAYER_CLIP_H

#include "elementwise.h"

namespace ncnn {

// clamp(x, min, max).
class Clip : public ElementwiseLayer
{
public:
    Clip();
    int load_param(const ParamDict& pd) override;

    enum { kMin = 0, kMax = 1 };
    float min, max;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
