/*
 * Applies tanhf to each float of the given run in place.
 */
#include "tanh.h"

#include <float.h>
#include <math.h>

namespace ncnn {

TanH::TanH() {}

void TanH::apply(float* p, size_t n) const
{
    for (size_t i = 0; i < n; i++)
        p[i] = tanhf(p[i]);
}

} // namespace ncnn
