/*
 * Removes or inserts axes of extent 1, which changes the shape but not the number or order of
 * elements. Both layers work on extents listed outermost first, mark the affected axes from either
 * an axis list or the named flags, and build the new extents from the marks. The flat data is then
 * given that shape. A non-empty axis list takes precedence over the flags.
 */
#include "squeeze.h"

#include "layer_common.h"

namespace ncnn {

Squeeze::Squeeze() : squeeze_w(0), squeeze_h(0), squeeze_d(0), squeeze_c(0)
{
    one_blob_only = true;
}

int Squeeze::load_param(const ParamDict& pd)
{
    squeeze_w = pd.get(kSqueezeW, 0);
    squeeze_h = pd.get(kSqueezeH, 0);
    squeeze_d = pd.get(kSqueezeD, 0);
    squeeze_c = pd.get(kSqueezeC, 0);
    axes = pd.get(kAxes, Mat());
    return 0;
}

int Squeeze::forward(const Mat& bottom_blob, Mat& top_blob, const Option&) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    int ext[4];
    shape_outer_first(in, ext);
    bool drop[4] = {false, false, false, false};
    if (!axes.empty())
    {
        const int* a = (const int*)axes.data;
        for (int i = 0; i < axes.w; i++)
        {
            int ax = normalize_axis(a[i], in.dims);
            if (ax < 0)
                return -1;
            // A listed axis of another extent is kept without an error, and listing an axis twice
            // changes nothing.
            drop[ax] = ext[ax] == 1;
        }
    }
    else
    {
        // Legacy flags by name; outermost-first positions depend on the rank.
        for (int k = 0; k < in.dims; k++)
        {
            int fromInner = in.dims - 1 - k; // 0 = w, 1 = h, then d/c
            bool flag = false;
            if (fromInner == 0)
                flag = squeeze_w;
            else if (fromInner == 1)
                flag = squeeze_h;
            else if (fromInner == 2)
                flag = in.dims == 4 ? squeeze_d : squeeze_c;
            else
                flag = squeeze_c;
            drop[k] = flag && ext[k] == 1;
        }
    }
    int out[4];
    int n = 0;
    for (int k = 0; k < in.dims; k++)
    {
        if (!drop[k])
            out[n++] = ext[k];
    }
    // If all axes were dropped, one of extent 1 stays, since a blob needs at least one axis.
    if (n == 0)
        out[n++] = 1;
    // Dropping extents of 1 leaves the product unchanged, so the flat data fits the new shape
    // exactly.
    top_blob = shape_dense(flatten_dense(in), n, out);
    return top_blob.empty() ? -100 : 0;
}

ExpandDims::ExpandDims() : expand_w(0), expand_h(0), expand_d(0), expand_c(0)
{
    one_blob_only = true;
}

int ExpandDims::load_param(const ParamDict& pd)
{
    expand_w = pd.get(kExpandW, 0);
    expand_h = pd.get(kExpandH, 0);
    expand_d = pd.get(kExpandD, 0);
    expand_c = pd.get(kExpandC, 0);
    axes = pd.get(kAxes, Mat());
    return 0;
}

int ExpandDims::forward(const Mat& bottom_blob, Mat& top_blob, const Option&) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    int ext[4];
    shape_outer_first(in, ext);
    bool insert[4] = {false, false, false, false};
    int added = 0;
    if (!axes.empty())
    {
        // The input has at least one axis and the output at most four, which leaves room for
        // three.
        if (axes.w > 3)
            return -1;
        int outDims = in.dims + axes.w;
        if (outDims > 4)
            return -1;
        const int* a = (const int*)axes.data;
        for (int i = 0; i < axes.w; i++)
        {
            // Positions count in the output rank: {5, 7} with axes {0, 3} becomes {1, 5, 7, 1}. A
            // repeated position is refused, because added would then exceed the marks and the loop
            // below would read past the input's extents.
            int ax = normalize_axis(a[i], outDims);
            if (ax < 0 || insert[ax])
                return -1;
            insert[ax] = true;
            added++;
        }
    }
    else
    {
        // Legacy flags add h (or c) above a lower rank: expand_w adds an inner axis.
        int outDims = in.dims + (expand_w != 0) + (expand_h != 0) + (expand_d != 0) + (expand_c != 0);
        if (outDims > 4)
            return -1;
        if (expand_c)
            insert[0] = true;
        // A new d goes directly inside a new c, or outermost when no c is added.
        if (expand_d)
            insert[expand_c ? 1 : 0] = true;
        // h and w count from the inner end. For {5}, expand_h alone gives {1, 5} and expand_w
        // alone gives {5, 1}.
        if (expand_h)
            insert[outDims - 2] = true;
        if (expand_w)
            insert[outDims - 1] = true;
        added = outDims - in.dims;
    }
    int outDims = in.dims + added;
    int out[4];
    // src moves on only at axes that are not inserted, so it ends exactly at the input rank.
    for (int k = 0, src = 0; k < outDims; k++)
        out[k] = insert[k] ? 1 : ext[src++];
    top_blob = shape_dense(flatten_dense(in), outDims, out);
    return top_blob.empty() ? -100 : 0;
}

} // namespace ncnn
