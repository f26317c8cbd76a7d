/*
 * Normalises a float blob in place with one multiply and one add per element, using a scale and an
 * offset per channel worked out when the weights load. load_param has to run before load_model,
 * since the channel count sets how many values are read for each weight array. forward_inplace
 * then takes the outermost axis as the channel: elements of a vector, rows of a matrix, or whole
 * channels of a larger blob.
 */
#include "batchnorm.h"

#include <math.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

BatchNorm::BatchNorm() : channels(0), eps(0.f)
{
    one_blob_only = true;
    support_inplace = true;
}

int BatchNorm::load_param(const ParamDict& pd)
{
    channels = pd.get(kChannels, 0);
    eps = pd.get(kEps, 0.f);
    return channels > 0 ? 0 : -1;
}

int BatchNorm::load_model(const ModelBin& mb)
{
    Mat slope = mb.load(channels, 1);
    Mat mean = mb.load(channels, 1);
    Mat var = mb.load(channels, 1);
    Mat bias = mb.load(channels, 1);
    if (slope.empty() || mean.empty() || var.empty() || bias.empty())
        return -100;
    a_data.create(channels);
    b_data.create(channels);
    if (a_data.empty() || b_data.empty())
        return -100;
    for (int i = 0; i < channels; i++)
    {
        float root = sqrtf(var[i] + eps);
        // A channel with zero variance and zero eps would otherwise divide by zero.
        if (root == 0.f)
            root = 0.0001f;
        // Expands slope * (x - mean) / root + bias. With slope 2, mean 3, root 4 and bias 1, b is
        // 0.5 and a is -0.5, so x = 5 gives 2.
        b_data[i] = slope[i] / root;
        a_data[i] = bias[i] - slope[i] * mean[i] / root;
    }
    return 0;
}

int BatchNorm::forward_inplace(Mat& m, const Option& opt) const
{
    if (m.empty() || m.elemsize != 4)
        return -1;
    const float* a = (const float*)a_data.data;
    const float* b = (const float*)b_data.data;
    if (m.dims == 1)
    {
        if (m.w != channels)
            return -1;
        float* p = (float*)m.data;
        for (int i = 0; i < m.w; i++)
            p[i] = b[i] * p[i] + a[i];
        return 0;
    }
    if (m.dims == 2)
    {
        if (m.h != channels)
            return -1;
        for (int y = 0; y < m.h; y++)
        {
            float* p = m.row(y);
            for (int x = 0; x < m.w; x++)
                p[x] = b[y] * p[x] + a[y];
        }
        return 0;
    }
    if (m.c != channels)
        return -1;
    size_t plane = (size_t)m.w * m.h * m.d;
    int nt = loop_threads(opt, (int64_t)(plane * m.c));
    return parallel_for(nt, (int)m.c, [&](int q) {
        float* p = (float*)m.data + m.cstep * q;
        for (size_t i = 0; i < plane; i++)
            p[i] = b[q] * p[i] + a[q];
    });
}

} // namespace ncnn
