/*
 * Computes the logistic function in place, with expf in apply and the kernel from select_kernels()
 * in apply_fast.
 */
#include "sigmoid.h"

#include <float.h>
#include <math.h>

#include "../kernels.h"

namespace ncnn {

Sigmoid::Sigmoid() {}

void Sigmoid::apply(float* p, size_t n) const
{
    // At this limit exp is about 2.4e38, still below the float maximum of about 3.4e38.
    const float lim = 88.3762626647949f;
    for (size_t i = 0; i < n; i++)
    {
        float v = p[i] < -lim ? -lim : (p[i] > lim ? lim : p[i]);
        p[i] = 1.f / (1.f + expf(-v));
    }
}

void Sigmoid::apply_fast(float* p, size_t n) const
{
    select_kernels().sigmoid(p, n);
}

} // namespace ncnn
