/*
 * Normalises groups of adjacent floats in place. load_param() fixes the group size the affine
 * factors expect, load_model() reads those factors, and forward_inplace() derives the group from
 * the blob's shape before handling the groups independently in parallel.
 */
#include "layernorm.h"

#include <math.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

LayerNorm::LayerNorm() : affine_size(0), eps(0.001f), affine(1)
{
    one_blob_only = true;
    support_inplace = true;
}

int LayerNorm::load_param(const ParamDict& pd)
{
    affine_size = pd.get(kAffineSize, 0);
    eps = pd.get(kEps, 0.001f);
    affine = pd.get(kAffine, 1);
    if (affine_size < 0 || (affine && affine_size == 0))
        return -1;
    return 0;
}

int LayerNorm::load_model(const ModelBin& mb)
{
    // Without affine factors nothing is read from the model, and forward_inplace() leaves both
    // blobs unused.
    if (!affine)
        return 0;
    gamma_data = mb.load(affine_size, 1);
    beta_data = mb.load(affine_size, 1);
    return gamma_data.empty() || beta_data.empty() ? -100 : 0;
}

int LayerNorm::forward_inplace(Mat& m, const Option& opt) const
{
    if (m.empty() || m.elemsize != 4)
        return -1;
    // Group length and how the groups are laid out.
    int64_t group;
    // affine_size picks between rows and larger blocks: a 3-D blob with w = 8 and h = 4 uses rows
    // of 8 when it is 8, otherwise the plane of 32.
    if (m.dims <= 2)
        group = m.w;
    else if (m.dims == 3)
        group = affine_size == m.w ? m.w : (int64_t)m.w * m.h;
    else if (affine_size == m.w)
        group = m.w;
    else if (affine_size == m.w * m.h)
        group = (int64_t)m.w * m.h;
    else
        group = (int64_t)m.w * m.h * m.d;
    // gamma and beta are indexed by position within the group, so the lengths must agree.
    if (affine && group != affine_size)
        return -1;
    const int64_t perChannel = (m.dims >= 3 ? (int64_t)m.w * m.h * m.d : (int64_t)m.w * m.h) / group;
    const int channels = m.dims >= 3 ? m.c : 1;
    const int64_t count = perChannel * channels;
    const float* gamma = affine ? (const float*)gamma_data.data : 0;
    const float* beta = affine ? (const float*)beta_data.data : 0;
    int nt = loop_threads(opt, count * group * 4);
    return parallel_for(nt, (int64_t)count, [&](int64_t g) {
        // Group g is split into a channel and a place in it; below three dimensions the channel
        // step is cancelled.
        float* p = (float*)m.data + m.cstep * (size_t)(g / perChannel) * (m.dims >= 3 ? 1 : 0)
                + (size_t)(g % perChannel) * group;
        float sum = 0.f;
        for (int64_t i = 0; i < group; i++)
            sum += p[i];
        float mean = sum / (float)group;
        float sq = 0.f;
        for (int64_t i = 0; i < group; i++)
        {
            float d = p[i] - mean;
            sq += d * d;
        }
        float var = sq / (float)group;
        // eps keeps the divisor above zero when a group is constant. Subtracting the mean is
        // folded into b, as (x - mean) * a = x * a + b.
        float a = 1.f / sqrtf(var + eps);
        float b = -mean * a;
        if (gamma)
        {
            for (int64_t i = 0; i < group; i++)
                p[i] = (p[i] * a + b) * gamma[i] + beta[i];
        }
        else
        {
            for (int64_t i = 0; i < group; i++)
                p[i] = p[i] * a + b;
        }
    });
}

} // namespace ncnn
