/*
 * Reads an activation type and up to two parameters from a ParamDict, then evaluates it for one
 * value, over a buffer or through the vector kernels. operator() holds the scalar formulas, which
 * apply() runs over a buffer in place. apply_fast() passes the same type, p0 and p1 to the
 * selected kernels and falls back to apply() for a type they don't support. Until load() is called
 * the type is kNone, which leaves values unchanged.
 */
#ifndef NCNN_LAYER_FUSED_ACTIVATION_H
#define NCNN_LAYER_FUSED_ACTIVATION_H

#include <math.h>
#include <stddef.h>

#include "../kernels.h"
#include "../paramdict.h"

namespace ncnn {

// The activation folded into convolution and inner-product layers (param ids 9 and 10).
class FusedActivation
{
public:
    enum { kActivationType = 9, kActivationParams = 10 };
    enum { kNone = 0, kReLU = 1, kLeakyReLU = 2, kClip = 3, kSigmoid = 4, kMish = 5, kHardSwish = 6 };

    FusedActivation() : type(kNone), p0(0.f), p1(0.f) {}

    // Fails on an unknown type or missing parameters.
    int load(const ParamDict& pd)
    {
        type = pd.get(kActivationType, 0);
        Mat params = pd.get(kActivationParams, Mat());
        int need = 0;
        if (type == kLeakyReLU)
            need = 1;
        else if (type == kClip || type == kHardSwish)
            need = 2;
        else if (type < 0 || type > kHardSwish)
            return -1;
        // The parameters are indexed directly below, so the width is checked first: a clip with
        // only one value fails here.
        if (need > 0 && (params.empty() || params.w < need))
            return -1;
        if (need >= 1)
            p0 = ((const float*)params.data)[0];
        if (need >= 2)
            p1 = ((const float*)params.data)[1];
        return 0;
    }

    float operator()(float x) const
    {
        switch (type)
        {
        case kReLU: return x > 0.f ? x : 0.f;
        case kLeakyReLU: return x > 0.f ? x : x * p0;
        case kClip: return x < p0 ? p0 : (x > p1 ? p1 : x);
        case kSigmoid:
        {
            // Keeps expf() finite: at this limit it is about 2.4e38, just under the largest float.
            const float lim = 88.3762626647949f;
            float v = x < -lim ? -lim : (x > lim ? lim : x);
            return 1.f / (1.f + expf(-v));
        }
        case kMish: return x * tanhf(logf(expf(x) + 1.f));
        case kHardSwish:
        {
            // The points where x * p0 + p1 reaches 0 and 1. With p0 = 0.2 and p1 = 0.5 they are
            // -2.5 and 2.5, and x = 1 gives 1 * 0.7 = 0.7.
            float lower = -p1 / p0;
            float upper = 1.f / p0 + lower;
            if (x < lower)
                return 0.f;
            if (x > upper)
                return x;
            return x * (x * p0 + p1);
        }
        default: return x;
        }
    }

    void apply(float* p, size_t n) const
    {
        if (type == kNone)
            return;
        // ReLU has its own loop, so the switch in operator() isn't entered for each value.
        if (type == kReLU)
        {
            for (size_t i = 0; i < n; i++)
                p[i] = p[i] > 0.f ? p[i] : 0.f;
            return;
        }
        for (size_t i = 0; i < n; i++)
            p[i] = (*this)(p[i]);
    }

    // apply() with the vector kernels (all but mish); for fast paths.
    void apply_fast(float* p, size_t n) const
    {
        if (type == kNone)
            return;
        if (kernel_activation_supported(type))
            select_kernels().activate(p, n, kernel());
        else
            apply(p, n);
    }

    // The form the vector kernels take.
    KernelActivation kernel() const
    {
        KernelActivation a = {type, p0, p1};
        return a;
    }

    int type;
    float p0;
    float p1;
};

} // namespace ncnn

#endif // NCNN_LAYER_FUSED_ACTIVATION_H
