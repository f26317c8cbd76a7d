/*
 * Gives a blob new extents over the same number of elements. load_param settles the output rank
 * and refuses more than one inferred extent. forward then fills in the zeros, solves the -1 and
 * leaves the sharing or copying of data to Mat::reshape.
 */
#include "reshape.h"

#include "layer_common.h"

namespace ncnn {

Reshape::Reshape() : w(kUnset), h(kUnset), d(kUnset), c(kUnset), ndim(1)
{
    one_blob_only = true;
}

int Reshape::load_param(const ParamDict& pd)
{
    w = pd.get(kW, kUnset);
    h = pd.get(kH, kUnset);
    d = pd.get(kD, kUnset);
    c = pd.get(kC, kUnset);
    // The rank follows from which extents are set: w, h and c without d give 3, and a d without c
    // has no effect.
    ndim = h == kUnset ? 1 : (c == kUnset ? 2 : (d == kUnset ? 3 : 4));
    // c stands before d so that the first ndim entries are the ones in use at rank 3 as well.
    int used[4] = {w, h, c, d};
    int inferred = 0;
    for (int i = 0; i < ndim; i++)
    {
        if (used[i] == -1)
            inferred++;
        else if (used[i] < 0)
            return -1;
    }
    return inferred <= 1 ? 0 : -1;
}

int Reshape::forward(const Mat& bottom_blob, Mat& top_blob, const Option&) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    const int64_t total = (int64_t)in.w * in.h * in.d * in.c;
    // Target extents by name, zeros replaced by the input's.
    int64_t ow = w == 0 ? in.w : w;
    int64_t oh = h == 0 ? in.h : h;
    int64_t od = d == 0 ? in.d : d;
    int64_t oc = c == 0 ? in.c : c;
    int64_t* slots[4] = {&ow, &oh, &od, &oc};
    int used[4];
    int n = 0;
    used[n++] = 0;
    if (ndim >= 2)
        used[n++] = 1;
    if (ndim == 4)
        used[n++] = 2;
    if (ndim >= 3)
        used[n++] = 3;
    int64_t known = 1;
    int64_t* unknown = 0;
    for (int i = 0; i < n; i++)
    {
        int64_t* s = slots[used[i]];
        if (*s == -1)
            unknown = s;
        else if (*s <= 0)
            return -1;
        else
        {
            known *= *s;
            // Leaving once the product passes total keeps huge extents from piling up before the
            // next multiply.
            if (known > total)
                return -1;
        }
    }
    if (unknown)
    {
        // With 24 elements, w=4 and h=-1 give h=6, while w=5 leaves a remainder and fails.
        if (known == 0 || total % known != 0)
            return -1;
        *unknown = total / known;
    }
    else if (known != total)
        return -1;
    switch (ndim)
    {
    case 1: top_blob = in.reshape((int)ow); break;
    case 2: top_blob = in.reshape((int)ow, (int)oh); break;
    case 3: top_blob = in.reshape((int)ow, (int)oh, (int)oc); break;
    default: top_blob = in.reshape((int)ow, (int)oh, (int)od, (int)oc); break;
    }
    // The counts already match here, so an empty result means failed allocation, told apart by
    // -100.
    return top_blob.empty() ? -100 : 0;
}

} // namespace ncnn
