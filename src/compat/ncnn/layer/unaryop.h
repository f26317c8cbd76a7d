/*
 * Declares an element-wise layer whose behaviour is selected by a number at load time, so one
 * class serves 28 functions.
 */
#ifndef NCNN_LAYER_UNARYOP_H
#define NCNN_LAYER_UNARYOP_H

#include "elementwise.h"

namespace ncnn {

// One of the element-wise math functions, chosen by op_type.
class UnaryOp : public ElementwiseLayer
{
public:
    enum { kOpType = 0 };
    // The values arrive as plain numbers from the parameters and must not be renumbered. A code
    // added at the end also needs its own case in unary and a new upper bound in load_param.
    enum
    {
        Operation_ABS = 0,
        Operation_NEG = 1,
        Operation_FLOOR = 2,
        Operation_CEIL = 3,
        Operation_SQUARE = 4,
        Operation_SQRT = 5,
        Operation_RSQRT = 6,
        Operation_EXP = 7,
        Operation_LOG = 8,
        Operation_SIN = 9,
        Operation_COS = 10,
        Operation_TAN = 11,
        Operation_ASIN = 12,
        Operation_ACOS = 13,
        Operation_ATAN = 14,
        Operation_RECIPROCAL = 15,
        Operation_TANH = 16,
        Operation_LOG10 = 17,
        Operation_ROUND = 18,
        Operation_TRUNC = 19,
        Operation_SIGN = 20,
        Operation_EXPM1 = 21,
        Operation_SINH = 22,
        Operation_ASINH = 23,
        Operation_COSH = 24,
        Operation_ACOSH = 25,
        Operation_ATANH = 26,
        Operation_LOG1P = 27,
    };
    UnaryOp();
    int load_param(const ParamDict& pd) override;

    // Set by load_param before apply uses it; the constructor's 0 means Operation_ABS.
    int op_type;

protected:
    void apply(float* p, size_t n) const override;
};

} // namespace ncnn

#endif
