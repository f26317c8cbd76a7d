/*
 * Rectifies floats in place, with the negative side scaled by a slope taken from the parameters.
 */
#include "relu.h"

#include <float.h>
#include <math.h>

namespace ncnn {

ReLU::ReLU() : slope(0.f) {}

int ReLU::load_param(const ParamDict& pd)
{
    slope = pd.get(kSlope, 0.f);
    return 0;
}

void ReLU::apply(float* p, size_t n) const
{
    // A separate loop, since multiplying by zero would turn negative input into -0 and minus
    // infinity into NaN.
    if (slope == 0.f)
    {
        for (size_t i = 0; i < n; i++)
            p[i] = p[i] < 0.f ? 0.f : p[i];
        return;
    }
    for (size_t i = 0; i < n; i++)
        p[i] = p[i] < 0.f ? p[i] * slope : p[i];
}

} // namespace ncnn
