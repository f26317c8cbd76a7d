#ifndef NCNN_LAYER_ELEMENTWISE_H
#define NCNN_LAYER_ELEMENTWISE_H

#include "../layer.h"

namespace ncnn {

// Base of the one-input, same-shape, in-place activations: applies apply() to each channel.
class ElementwiseLayer : public Layer
{
public:
    ElementwiseLayer();
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

protected:
    virtual void apply(float* p, size_t n) const = 0;
    // The vector variant, used unless opt.use_sgemm_convolution asks for the reference.
    virtual void apply_fast(float* p, size_t n) const { apply(p, n); }
};

} // namespace ncnn

#endif
