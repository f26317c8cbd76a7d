/*
 * Cuts a box out of a blob of 4-byte elements. load_param reads the settings and marks whether one
 * input is enough; forward then turns them into per-axis start and size arrays through one of the
 * box_ helpers, preferring starts/ends, then offsets with sizes, then the shape of a second input.
 * The arrays run from the outermost axis to width, the order shape_outer_first gives. A box equal
 * to the input is passed through, and other boxes go to crop_box.
 */
#include "crop.h"

#include "layer_common.h"

namespace ncnn {

Crop::Crop()
    : woffset(0), hoffset(0), doffset(0), coffset(0), outw(0), outh(0), outd(0), outc(0), woffset2(0), hoffset2(0),
      doffset2(0), coffset2(0)
{
}

int Crop::load_param(const ParamDict& pd)
{
    woffset = pd.get(kWOffset, 0);
    hoffset = pd.get(kHOffset, 0);
    doffset = pd.get(kDOffset, 0);
    coffset = pd.get(kCOffset, 0);
    outw = pd.get(kOutW, 0);
    outh = pd.get(kOutH, 0);
    outd = pd.get(kOutD, 0);
    outc = pd.get(kOutC, 0);
    woffset2 = pd.get(kWOffset2, 0);
    hoffset2 = pd.get(kHOffset2, 0);
    doffset2 = pd.get(kDOffset2, 0);
    coffset2 = pd.get(kCOffset2, 0);
    starts = pd.get(kStarts, Mat());
    ends = pd.get(kEnds, Mat());
    axes = pd.get(kAxes, Mat());
    bool numpy = !starts.empty() && !ends.empty();
    // The first offsets are left out of this test because the reference form uses them too; only a
    // size or a second offset selects the offsets form.
    bool offsets = outw || outh || outd || outc || woffset2 || hoffset2 || doffset2 || coffset2;
    // Single-input forms take one blob; the reference form takes two.
    one_blob_only = numpy || offsets;
    if (numpy && (starts.w != ends.w || (!axes.empty() && axes.w != starts.w)))
        return -1;
    return 0;
}

// Axes that starts does not cover keep their full extent. With axes given, entry i applies to
// axes[i], and a repeated axis takes its last entry; without it, entry i applies to axis i, so
// more entries than dimensions fail.
int Crop::box_numpy(const Mat& in, int* start, int* size) const
{
    int ext[4];
    shape_outer_first(in, ext);
    for (int k = 0; k < in.dims; k++)
    {
        start[k] = 0;
        size[k] = ext[k];
    }
    const int* s = (const int*)starts.data;
    const int* e = (const int*)ends.data;
    const int* a = axes.empty() ? 0 : (const int*)axes.data;
    int count = starts.w;
    if (!a && count > in.dims)
        return -1;
    for (int i = 0; i < count; i++)
    {
        int ax = a ? normalize_axis(a[i], in.dims) : i;
        if (ax < 0)
            return -1;
        int len = ext[ax];
        int st = s[i] == kUnset ? 0 : s[i];
        if (st < 0)
            st += len;
        // For len 10, start -3 and end kUnset become 7 and 10, so size is 3. An end of -1 becomes
        // 9, an end of 0 becomes 10, and an end past the axis is clamped to it.
        int en = e[i];
        if (en == kUnset)
            en = len;
        else if (en <= 0)
            en += len;
        if (en > len)
            en = len;
        start[ax] = st;
        size[ax] = en - st;
    }
    return 0;
}

int Crop::box_offsets(const Mat& in, int* start, int* size) const
{
    int ext[4];
    shape_outer_first(in, ext);
    // Per axis, outermost first: offset, second offset and wanted size.
    int off[4], off2[4], want[4];
    switch (in.dims)
    {
    case 1:
        off[0] = woffset; off2[0] = woffset2; want[0] = outw;
        break;
    case 2:
        off[0] = hoffset; off2[0] = hoffset2; want[0] = outh;
        off[1] = woffset; off2[1] = woffset2; want[1] = outw;
        break;
    case 3:
        off[0] = coffset; off2[0] = coffset2; want[0] = outc;
        off[1] = hoffset; off2[1] = hoffset2; want[1] = outh;
        off[2] = woffset; off2[2] = woffset2; want[2] = outw;
        break;
    default:
        off[0] = coffset; off2[0] = coffset2; want[0] = outc;
        off[1] = doffset; off2[1] = doffset2; want[1] = outd;
        off[2] = hoffset; off2[2] = hoffset2; want[2] = outh;
        off[3] = woffset; off2[3] = woffset2; want[3] = outw;
        break;
    }
    for (int k = 0; k < in.dims; k++)
    {
        // Extent 10 with offsets 2 and 3 leaves 5; a wanted size of 4 shrinks that to 4, while 8
        // or kUnset keeps 5. Working in 64 bits keeps large offsets from overflowing the
        // subtraction.
        int64_t sz = (int64_t)ext[k] - off[k] - off2[k];
        if (want[k] != kUnset && want[k] < sz)
            sz = want[k];
        start[k] = off[k];
        size[k] = sz > 0 && sz <= ext[k] ? (int)sz : 0;
    }
    return 0;
}

int Crop::box_reference(const Mat& in, const Mat& ref, int* start, int* size) const
{
    int ext[4];
    shape_outer_first(in, ext);
    int off[4];
    int want[4];
    switch (in.dims)
    {
    case 1: off[0] = woffset; want[0] = ref.w; break;
    case 2:
        off[0] = hoffset; want[0] = ref.h;
        off[1] = woffset; want[1] = ref.w;
        break;
    case 3:
        // A reference of another rank does not set the channel count, so the channels from coffset
        // on are kept: 8 channels with coffset 2 give 6.
        off[0] = coffset; want[0] = ref.dims == 3 ? ref.c : ext[0] - coffset;
        off[1] = hoffset; want[1] = ref.h;
        off[2] = woffset; want[2] = ref.w;
        break;
    default:
        off[0] = coffset; want[0] = ref.dims == 4 ? ref.c : ext[0] - coffset;
        off[1] = doffset; want[1] = ref.d;
        off[2] = hoffset; want[2] = ref.h;
        off[3] = woffset; want[3] = ref.w;
        break;
    }
    for (int k = 0; k < in.dims; k++)
    {
        start[k] = off[k];
        size[k] = want[k];
    }
    return 0;
}

int Crop::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.empty() || bottom_blobs.size() > 2 || top_blobs.size() != 1)
        return -1;
    const Mat& in = bottom_blobs[0];
    if (in.empty() || in.elemsize != 4)
        return -1;
    int start[4], size[4];
    int ret;
    if (!starts.empty() && !ends.empty())
        ret = box_numpy(in, start, size);
    else if (one_blob_only)
        ret = box_offsets(in, start, size);
    else if (bottom_blobs.size() == 2 && !bottom_blobs[1].empty())
        ret = box_reference(in, bottom_blobs[1], start, size);
    else
        ret = -1;
    if (ret)
        return ret;
    int ext[4];
    shape_outer_first(in, ext);
    bool whole = true;
    for (int k = 0; k < in.dims; k++)
        whole = whole && start[k] == 0 && size[k] == ext[k];
    if (whole)
    {
        top_blobs[0] = in;
        return 0;
    }
    return crop_box(in, start, size, top_blobs[0], opt);
}

// Wraps the blob for the vector overload, which returns -1 here when the settings select the
// reference form, as there is no second input. top_blob is assigned even on failure.
int Crop::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    std::vector<Mat> bottoms(1, bottom_blob);
    std::vector<Mat> tops(1);
    int ret = forward(bottoms, tops, opt);
    top_blob = tops[0];
    return ret;
}

} // namespace ncnn
