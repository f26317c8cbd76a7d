/*
 * Multiplies each value by its sigmoid in place, with expf in apply and the selected kernel in
 * apply_fast.
 */
#include "swish.h"

#include <float.h>
#include <math.h>

#include "../kernels.h"

namespace ncnn {

Swish::Swish() {}

void Swish::apply(float* p, size_t n) const
{
    // For a finite, strongly negative input such as -100, expf overflows to infinity and the
    // quotient becomes -0, the right limit.
    for (size_t i = 0; i < n; i++)
        p[i] = p[i] / (1.f + expf(-p[i]));
}

void Swish::apply_fast(float* p, size_t n) const
{
    select_kernels().swish(p, n);
}

} // namespace ncnn
