/*
 * Declares an element-wise layer whose one override works in place on n floats.
 */
#ifndef NCNN_LAYER_ABSVAL_H
#define NCNN_LAYER_ABSVAL_H

#include "elementwise.h"

namespace ncnn {

// |x|.
class AbsVal : public ElementwiseLayer
{
public:
    AbsVal();

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
