/*
 * Collapses chosen axes of a float blob into one value per remaining position. forward marks the
 * axes, pads the shape to four extents, runs once through the dense input folding each element
 * into its accumulator, and then finishes each accumulator with the operation's last step and
 * coeff. The output shape is worked out separately, with the reduced axes kept as 1 or removed.
 */
#include "reduction.h"

#include <float.h>
#include <math.h>

#include <vector>

#include "layer_common.h"

namespace ncnn {

Reduction::Reduction() : operation(0), reduce_all(1), coeff(1.f), keepdims(0)
{
    one_blob_only = true;
}

int Reduction::load_param(const ParamDict& pd)
{
    operation = pd.get(kOperation, 0);
    reduce_all = pd.get(kReduceAll, 1);
    coeff = pd.get(kCoeff, 1.f);
    axes = pd.get(kAxes, Mat());
    keepdims = pd.get(kKeepdims, 0);
    if (operation < ReductionOp_SUM || operation > ReductionOp_LogSumExp)
        return -1;
    // Old files numbered the axes differently.
    if (!axes.empty() && pd.get(kFixbug0, 0) == 0)
        return -1;
    return 0;
}

int Reduction::forward(const Mat& bottom_blob, Mat& top_blob, const Option&) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    const int dims = in.dims;
    int ext[4];
    shape_outer_first(in, ext);
    bool reduced[4] = {false, false, false, false};
    // An empty axes list reduces everything, even with reduce_all at 0.
    if (reduce_all || axes.empty())
    {
        for (int k = 0; k < dims; k++)
            reduced[k] = true;
    }
    else
    {
        const int* a = (const int*)axes.data;
        for (int i = 0; i < axes.w; i++)
        {
            int ax = normalize_axis(a[i], dims);
            if (ax < 0)
                return -1;
            // Setting a flag makes a repeated axis harmless, such as 1 and -1 on a 2-D blob.
            reduced[ax] = true;
        }
    }
    // Pad to 4 outermost-first extents.
    int e4[4] = {1, 1, 1, 1};
    bool r4[4] = {false, false, false, false};
    // Extents are right-aligned: a 2-D blob with h = 2 and w = 3 becomes {1, 1, 2, 3}.
    for (int k = 0; k < dims; k++)
    {
        e4[4 - dims + k] = ext[k];
        r4[4 - dims + k] = reduced[k];
    }
    int o4[4];
    int64_t outCount = 1, groupSize = 1;
    for (int k = 0; k < 4; k++)
    {
        o4[k] = r4[k] ? 1 : e4[k];
        outCount *= o4[k];
        groupSize *= r4[k] ? e4[k] : 1;
    }
    float init = 0.f;
    if (operation == ReductionOp_MAX)
        init = -FLT_MAX;
    else if (operation == ReductionOp_MIN)
        init = FLT_MAX;
    else if (operation == ReductionOp_PROD)
        init = 1.f;
    std::vector<float> acc;
    // std::vector reports a failed allocation by throwing, which becomes -100 here.
    try
    {
        acc.assign((size_t)outCount, init);
    }
    catch (...)
    {
        return -100;
    }
    Mat flat = flatten_dense(in);
    if (flat.empty())
        return -100;
    const float* p = (const float*)flat.data;
    // The loops run outermost first, matching the flat layout, so idx can simply count up.
    size_t idx = 0;
    for (int a = 0; a < e4[0]; a++)
        for (int b = 0; b < e4[1]; b++)
            for (int c = 0; c < e4[2]; c++)
                for (int d = 0; d < e4[3]; d++)
                {
                    // A reduced axis contributes index 0, so its elements share an accumulator.
                    // Reducing w of the 2 x 3 blob makes o4 {1, 1, 2, 1} and o equal to c: two
                    // accumulators of three elements each.
                    size_t o = ((size_t)(r4[0] ? 0 : a) * o4[1] + (r4[1] ? 0 : b)) * o4[2] + (r4[2] ? 0 : c);
                    o = o * o4[3] + (r4[3] ? 0 : d);
                    float x = p[idx++];
                    float& s = acc[o];
                    switch (operation)
                    {
                    case ReductionOp_ASUM:
                    case ReductionOp_L1: s += fabsf(x); break;
                    case ReductionOp_SUMSQ:
                    case ReductionOp_L2: s += x * x; break;
                    case ReductionOp_MAX: s = x > s ? x : s; break;
                    case ReductionOp_MIN: s = x < s ? x : s; break;
                    case ReductionOp_PROD: s *= x; break;
                    case ReductionOp_LogSumExp: s += expf(x); break;
                    // Operations without a case here, such as MEAN and LogSum, gather a plain sum
                    // that is finished below.
                    default: s += x; break;
                    }
                }
    for (size_t i = 0; i < acc.size(); i++)
    {
        float v = acc[i];
        if (operation == ReductionOp_MEAN)
            v = v / (float)groupSize;
        else if (operation == ReductionOp_L2)
            v = v < FLT_MIN ? 0.f : sqrtf(v);
        else if (operation == ReductionOp_LogSum || operation == ReductionOp_LogSumExp)
            v = logf(v);
        // coeff scales the finished value, so it comes after the mean, root or logarithm.
        acc[i] = v * coeff;
    }

    int outExt[4];
    int n = 0;
    for (int k = 0; k < dims; k++)
    {
        if (keepdims || !reduced[k])
            outExt[n++] = reduced[k] ? 1 : ext[k];
    }
    // With every axis removed, the single result is shaped as a 1-D blob of length 1.
    if (n == 0)
        outExt[n++] = 1;
    Mat result((int)outCount);
    if (result.empty())
        return -100;
    for (size_t i = 0; i < acc.size(); i++)
        result[i] = acc[i];
    top_blob = shape_dense(result, n, outExt);
    return top_blob.empty() ? -100 : 0;
}

} // namespace ncnn
