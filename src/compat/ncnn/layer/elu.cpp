/*
 * Replaces negative values in place with alpha * (exp(x) - 1); zero, positive and NaN values stay
 * unchanged.
 */
#include "elu.h"

#include <float.h>
#include <math.h>

namespace ncnn {

ELU::ELU() : alpha(0.1f) {}

int ELU::load_param(const ParamDict& pd)
{
    alpha = pd.get(kAlpha, 0.1f);
    return 0;
}

void ELU::apply(float* p, size_t n) const
{
    for (size_t i = 0; i < n; i++)
        p[i] = p[i] < 0.f ? alpha * (expf(p[i]) - 1.f) : p[i];
}

} // namespace ncnn
