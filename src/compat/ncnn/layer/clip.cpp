/*
 * Clamps floats in place; the default bounds leave finite values unchanged.
 */
#include "clip.h"

#include <float.h>
#include <math.h>

namespace ncnn {

Clip::Clip() : min(-FLT_MAX), max(FLT_MAX) {}

int Clip::load_param(const ParamDict& pd)
{
    min = pd.get(kMin, -FLT_MAX);
    max = pd.get(kMax, FLT_MAX);
    return 0;
}

void Clip::apply(float* p, size_t n) const
{
    // NaN fails both comparisons and stays NaN.
    for (size_t i = 0; i < n; i++)
        p[i] = p[i] < min ? min : (p[i] > max ? max : p[i]);
}

} // namespace ncnn
