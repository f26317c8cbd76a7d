#ifndef NCNN_LAYER_DROPOUT_H
#define NCNN_LAYER_DROPOUT_H

#include "elementwise.h"

namespace ncnn {

// Inference form of dropout: multiplies by scale (1 leaves the data alone).
class Dropout : public ElementwiseLayer
{
public:
    Dropout();
    int load_param(const ParamDict& pd) override;

    enum { kScale = 0 };
    float scale;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
