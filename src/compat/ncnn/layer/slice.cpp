/*
 * Copies consecutive parts of one axis into separate blobs. The number of parts is the size of
 * top_blobs as passed in, so the caller sets it beforehand. forward turns either parameter form
 * into a list of sizes, checks the list as a whole and only then crops.
 */
#include "slice.h"

#include <string.h>

#include <vector>

#include "layer_common.h"

namespace ncnn {

Slice::Slice() : axis(0) {}

int Slice::load_param(const ParamDict& pd)
{
    slices = pd.get(kSlices, Mat());
    axis = pd.get(kAxis, 0);
    indices = pd.get(kIndices, Mat());
    return 0;
}

int Slice::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.size() != 1 || top_blobs.empty())
        return -1;
    const Mat& in = bottom_blobs[0];
    if (in.empty() || in.elemsize != 4)
        return -1;
    const int dims = in.dims;
    const int ax = normalize_axis(axis, dims);
    if (ax < 0)
        return -1;
    int ext[4];
    shape_outer_first(in, ext);
    const int len = ext[ax];
    const int n = (int)top_blobs.size();

    std::vector<int> sizes(n);
    if (!indices.empty())
    {
        // The last part runs to the end of the axis, so n parts need just n - 1 positions.
        if (indices.w < n - 1)
            return -1;
        const int* idx = (const int*)indices.data;
        int start = 0;
        for (int i = 0; i < n; i++)
        {
            int end = len;
            if (i < n - 1)
            {
                // With length 10 and indices {3, -2} for three parts, the ends are 3, 8 and 10 and
                // the sizes 3, 5 and 2.
                end = idx[i];
                if (end < 0)
                    end += len;
                if (end > len)
                    end = len;
            }
            sizes[i] = end - start;
            start = end;
        }
    }
    else
    {
        if (slices.empty() || slices.w < n)
            return -1;
        const int* s = (const int*)slices.data;
        int used = 0;
        for (int i = 0; i < n; i++)
        {
            int v = s[i];
            // An unset size takes an even share of what is left: length 10 in three unset parts
            // gives 3, 3 and 4, the last one absorbing the remainder.
            if (v == kUnset)
                v = (len - used) / (n - i);
            sizes[i] = v;
            used += v;
        }
    }
    int64_t sum = 0;
    for (int i = 0; i < n; i++)
    {
        // Indices that run backwards or repeat show up here as a negative or zero size.
        if (sizes[i] <= 0)
            return -1;
        sum += sizes[i];
    }
    // A sum below the axis length is accepted, and the tail of the axis is then not copied
    // anywhere.
    if (sum > len)
        return -1;

    int start[4] = {0, 0, 0, 0};
    int size[4];
    for (int k = 0; k < dims; k++)
        size[k] = ext[k];
    for (int i = 0; i < n; i++)
    {
        size[ax] = sizes[i];
        int ret = crop_box(in, start, size, top_blobs[i], opt);
        if (ret)
            return ret;
        // Moving the start by the size just cut makes the parts adjoin without overlap.
        start[ax] += sizes[i];
    }
    return 0;
}

} // namespace ncnn
