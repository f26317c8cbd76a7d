/*
 * Runs a per-element function over a blob of 4-byte elements in place: the w * h * d values of
 * each channel go to apply_fast() when opt.use_sgemm_convolution is set, else to apply(), with
 * channel padding left out of the count.
 */
#include "elementwise.h"

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

ElementwiseLayer::ElementwiseLayer()
{
    one_blob_only = true;
    support_inplace = true;
}

int ElementwiseLayer::forward_inplace(Mat& m, const Option& opt) const
{
    if (m.empty() || m.elemsize != 4)
        return -1;
    size_t plane = (size_t)m.w * m.h * m.d;
    int nt = loop_threads(opt, (int64_t)(plane * m.c) * 4);
    const bool fast = opt.use_sgemm_convolution;
    return parallel_for(nt, (int)m.c, [&](int q) {
        float* p = (float*)m.data + m.cstep * q;
        if (fast)
            apply_fast(p, plane);
        else
            apply(p, plane);
    });
}

} // namespace ncnn
