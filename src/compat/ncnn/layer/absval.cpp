/*
 * Clears the sign of each float in place, so -2.5 becomes 2.5.
 */
#include "absval.h"

#include <float.h>
#include <math.h>

namespace ncnn {

AbsVal::AbsVal() {}

void AbsVal::apply(float* p, size_t n) const
{
    for (size_t i = 0; i < n; i++)
        p[i] = fabsf(p[i]);
}

} // namespace ncnn
