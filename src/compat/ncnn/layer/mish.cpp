/*
 * Applies Mish in place; where expf overflows, tanhf gives 1 and x passes through.
 */
#include "mish.h"

#include <float.h>
#include <math.h>

namespace ncnn {

Mish::Mish() {}

void Mish::apply(float* p, size_t n) const
{
    for (size_t i = 0; i < n; i++)
        p[i] = p[i] * tanhf(logf(expf(p[i]) + 1.f));
}

} // namespace ncnn
