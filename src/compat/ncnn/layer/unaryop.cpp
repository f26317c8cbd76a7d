/*
 * Runs one math function, picked by a numeric code, over a run of floats in place. load_param
 * stores the code and refuses one out of range, and apply passes it with each value to the switch
 * in unary.
 */
#include "unaryop.h"

#include <math.h>

namespace ncnn {

namespace {

// Domain errors are not reported but follow the math library: the square root of -1 is NaN and the
// logarithm of 0 is minus infinity.
float unary(int op, float x)
{
    switch (op)
    {
    case UnaryOp::Operation_ABS: return fabsf(x);
    case UnaryOp::Operation_NEG: return -x;
    case UnaryOp::Operation_FLOOR: return floorf(x);
    case UnaryOp::Operation_CEIL: return ceilf(x);
    case UnaryOp::Operation_SQUARE: return x * x;
    case UnaryOp::Operation_SQRT: return sqrtf(x);
    case UnaryOp::Operation_RSQRT: return 1.f / sqrtf(x);
    case UnaryOp::Operation_EXP: return expf(x);
    case UnaryOp::Operation_LOG: return logf(x);
    case UnaryOp::Operation_SIN: return sinf(x);
    case UnaryOp::Operation_COS: return cosf(x);
    case UnaryOp::Operation_TAN: return tanf(x);
    case UnaryOp::Operation_ASIN: return asinf(x);
    case UnaryOp::Operation_ACOS: return acosf(x);
    case UnaryOp::Operation_ATAN: return atanf(x);
    case UnaryOp::Operation_RECIPROCAL: return 1.f / x;
    case UnaryOp::Operation_TANH: return tanhf(x);
    case UnaryOp::Operation_LOG10: return log10f(x);
    // nearbyintf follows the current rounding mode, by default to the nearest even number on ties,
    // so 2.5 becomes 2 and 3.5 becomes 4.
    case UnaryOp::Operation_ROUND: return nearbyintf(x);
    case UnaryOp::Operation_TRUNC: return truncf(x);
    // Both zeros give 0, and so does NaN, since it fails both comparisons.
    case UnaryOp::Operation_SIGN: return x > 0.f ? 1.f : (x < 0.f ? -1.f : 0.f);
    case UnaryOp::Operation_EXPM1: return expm1f(x);
    case UnaryOp::Operation_SINH: return sinhf(x);
    case UnaryOp::Operation_ASINH: return asinhf(x);
    case UnaryOp::Operation_COSH: return coshf(x);
    case UnaryOp::Operation_ACOSH: return acoshf(x);
    case UnaryOp::Operation_ATANH: return atanhf(x);
    // Operation_LOG1P is the one code without a case, so after the range check in load_param the
    // default stands for it alone.
    default: return log1pf(x);
    }
}

} // namespace

UnaryOp::UnaryOp() : op_type(0) {}

int UnaryOp::load_param(const ParamDict& pd)
{
    op_type = pd.get(kOpType, 0);
    // The test relies on the codes being contiguous from Operation_ABS to Operation_LOG1P.
    return op_type >= Operation_ABS && op_type <= Operation_LOG1P ? 0 : -1;
}

void UnaryOp::apply(float* p, size_t n) const
{
    for (size_t i = 0; i < n; i++)
        p[i] = unary(op_type, p[i]);
}

} // namespace ncnn
