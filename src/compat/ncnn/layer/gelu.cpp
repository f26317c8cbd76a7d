/*
 * Rewrites the buffer in place, with a tanh of a cubic when fast_gelu is nonzero and with erff()
 * otherwise; the flag defaults to 0, and both forms map 0 to 0.
 */
#include "gelu.h"

#include <float.h>
#include <math.h>

namespace ncnn {

GELU::GELU() : fast_gelu(0) {}

int GELU::load_param(const ParamDict& pd)
{
    fast_gelu = pd.get(kFastGelu, 0);
    return 0;
}

void GELU::apply(float* p, size_t n) const
{
    if (fast_gelu)
    {
        for (size_t i = 0; i < n; i++)
        {
            float x = p[i];
            p[i] = 0.5f * x * (1.f + tanhf(0.79788452f * (x + 0.044715f * x * x * x)));
        }
        return;
    }
    for (size_t i = 0; i < n; i++)
        p[i] = 0.5f * p[i] * (1.f + erff(p[i] * 0.70710678f));
}

} // namespace ncnn
