/*
 * Reorders the axes of a float blob into a newly created one. forward() picks an order string by
 * rank and code, turns it into an extent and an input stride for each output axis, and then writes
 * the output in sequence while jumping through the input by those strides. One loop nest thus
 * serves ranks 2 to 4, with missing axes given extent 1; a vector is passed on as it is.
 */
#include "permute.h"

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

namespace {

// For each order code: the input axis (w, h, d, c) feeding output w, h, (d,) c.
const char* const kOrders2[] = {"wh", "hw"};
const char* const kOrders3[] = {"whc", "hwc", "wch", "cwh", "hcw", "chw"};
const char* const kOrders4[] = {"whdc", "hwdc", "wdhc", "dwhc", "hdwc", "dhwc", "whcd", "hwcd", "wchd", "cwhd", "hcwd",
        "chwd", "wdch", "dwch", "wcdh", "cwdh", "dcwh", "cdwh", "hdcw", "dhcw", "hcdw", "chdw", "dchw", "cdhw"};

int axisOf(char a)
{
    switch (a)
    {
    case 'w': return 0;
    case 'h': return 1;
    case 'd': return 2;
    default: return 3;
    }
}

} // namespace

Permute::Permute() : order_type(0)
{
    one_blob_only = true;
}

int Permute::load_param(const ParamDict& pd)
{
    order_type = pd.get(kOrderType, 0);
    // This range suits 4-D blobs; forward() applies the narrower limits of 2 and 6 codes for lower
    // ranks, where order stays null and the call fails.
    return order_type >= 0 && order_type < 24 ? 0 : -1;
}

int Permute::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    const char* order = 0;
    if (in.dims == 1)
    {
        top_blob = in;
        return 0;
    }
    if (in.dims == 2 && order_type < 2)
        order = kOrders2[order_type];
    else if (in.dims == 3 && order_type < 6)
        order = kOrders3[order_type];
    else if (in.dims == 4)
        order = kOrders4[order_type];
    if (!order)
        return -1;

    // Input extents and element strides by axis name (w, h, d, c).
    int ext[4] = {in.w, in.h, in.d, in.c};
    // The channel stride is cstep and not w * h * d, so padding between input channels is skipped.
    size_t stride[4] = {1, (size_t)in.w, (size_t)in.w * in.h, in.dims >= 3 ? in.cstep : 0};
    int src[4] = {0, 1, 2, 3};
    int n = in.dims;
    for (int i = 0; i < n; i++)
        src[i] = axisOf(order[i]);
    // For code 3, "cwh", src starts as {3, 0, 1, 3} and becomes {3, 0, 2, 1}: output w runs over
    // input c, h over w, and c over h.
    if (n == 3)
    {
        // Output axes are w, h, c; the d slot stays 1.
        src[3] = src[2];
        src[2] = 2;
    }
    int oext[4] = {ext[src[0]], ext[src[1]], n == 4 ? ext[src[2]] : 1, n >= 3 ? ext[src[3]] : 1};
    size_t ostr[4] = {stride[src[0]], stride[src[1]], n == 4 ? stride[src[2]] : 0, n >= 3 ? stride[src[3]] : 0};
    switch (n)
    {
    case 2: top_blob.create(oext[0], oext[1]); break;
    case 3: top_blob.create(oext[0], oext[1], oext[3]); break;
    default: top_blob.create(oext[0], oext[1], oext[2], oext[3]); break;
    }
    if (top_blob.empty())
        return -100;
    const float* s = (const float*)in.data;
    size_t outStep = n >= 3 ? top_blob.cstep : 0;
    int nt = loop_threads(opt, (int64_t)oext[0] * oext[1] * oext[2] * oext[3]);
    return parallel_for(nt, (int)oext[3], [&](int q) {
        float* o = (float*)top_blob.data + outStep * q;
        for (int z = 0; z < oext[2]; z++)
            for (int y = 0; y < oext[1]; y++)
            {
                // Each output row starts at the input element picked by q, z and y; within it the
                // input moves by ostr[0], which is cstep in the "cwh" case.
                const float* p = s + ostr[3] * q + ostr[2] * z + ostr[1] * y;
                for (int x = 0; x < oext[0]; x++)
                    *o++ = p[ostr[0] * x];
            }
    });
}

} // namespace ncnn
