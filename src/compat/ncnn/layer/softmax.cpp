/*
 * Replaces each line of values along the chosen axis by exp(x - max) / sum. axis_lines splits the
 * Mat into independent lines, which parallel_for shares out; a line goes either to the vector
 * kernel or through the scalar loops.
 */
#include "softmax.h"

#include <float.h>
#include <math.h>

#include "../kernels.h"
#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

Softmax::Softmax() : axis(0)
{
    one_blob_only = true;
    support_inplace = true;
}

int Softmax::load_param(const ParamDict& pd)
{
    axis = pd.get(kAxis, 0);
    // Files from old converters meant another axis numbering.
    if (axis != 0 && pd.get(kFixbug0, 0) == 0)
        return -1;
    return 0;
}

int Softmax::forward_inplace(Mat& m, const Option& opt) const
{
    if (m.empty() || m.elemsize != 4)
        return -1;
    const int ax = normalize_axis(axis, m.dims);
    if (ax < 0)
        return -1;
    LineSet lines = axis_lines(m, ax);
    int nt = loop_threads(opt, (int64_t)lines.count * lines.len * 8);
    const IsaKernels& ks = select_kernels();
    // The kernel receives a pointer and a length but no stride, so it can take contiguous lines
    // only.
    const bool fast = opt.use_sgemm_convolution && lines.stride == 1;
    return parallel_for(nt, (int64_t)lines.count, [&](int64_t li) {
        float* p = lines.line(m, li);
        if (fast)
        {
            ks.softmax(p, lines.len);
            return;
        }
        const size_t st = lines.stride;
        float mx = -FLT_MAX;
        // Subtracting the maximum makes the largest exponent 0, so expf cannot overflow for finite
        // input: {1000, 1000} becomes {1, 1}, then {0.5, 0.5}.
        for (int i = 0; i < lines.len; i++)
            mx = p[i * st] > mx ? p[i * st] : mx;
        float sum = 0.f;
        for (int i = 0; i < lines.len; i++)
        {
            p[i * st] = expf(p[i * st] - mx);
            sum += p[i * st];
        }
        for (int i = 0; i < lines.len; i++)
            p[i * st] /= sum;
    });
}

} // namespace ncnn
