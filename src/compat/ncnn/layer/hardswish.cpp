/*
 * Rewrites values in place: below lower they become 0, above upper they stay unchanged, and
 * between them the quadratic applies; the default alpha and beta put these bounds at -2.5 and 2.5.
 */
#include "hardswish.h"

#include <float.h>
#include <math.h>

namespace ncnn {

HardSwish::HardSwish() : alpha(0.2f), beta(0.5f) {}

int HardSwish::load_param(const ParamDict& pd)
{
    alpha = pd.get(kAlpha, 0.2f);
    beta = pd.get(kBeta, 0.5f);
    return 0;
}

void HardSwish::apply(float* p, size_t n) const
{
    float lower = -beta / alpha;
    float upper = 1.f / alpha + lower;
    for (size_t i = 0; i < n; i++)
    {
        if (p[i] < lower)
            p[i] = 0.f;
        else if (p[i] <= upper)
            p[i] = p[i] * (p[i] * alpha + beta);
    }
}

} // namespace ncnn
