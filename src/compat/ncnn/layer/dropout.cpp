/*
 * Scales values in place by a loaded factor; at the default of 1, apply returns before its loop.
 */
#include "dropout.h"

#include <float.h>
#include <math.h>

namespace ncnn {

Dropout::Dropout() : scale(1.f) {}

int Dropout::load_param(const ParamDict& pd)
{
    scale = pd.get(kScale, 1.f);
    return 0;
}

void Dropout::apply(float* p, size_t n) const
{
    if (scale == 1.f)
        return;
    for (size_t i = 0; i < n; i++)
        p[i] *= scale;
}

} // namespace ncnn
