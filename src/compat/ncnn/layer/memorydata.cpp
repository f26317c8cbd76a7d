/*
 * Loads a constant blob from the model stream and gives a copy of it to the single top on every
 * run.
 */
#include "memorydata.h"

namespace ncnn {

MemoryData::MemoryData() : w(0), h(0), d(0), c(0), load_type(1) {}

int MemoryData::load_param(const ParamDict& pd)
{
    w = pd.get(kW, 0);
    h = pd.get(kH, 0);
    d = pd.get(kD, 0);
    c = pd.get(kC, 0);
    load_type = pd.get(kLoadType, 1);
    if (w < 0 || h < 0 || d < 0 || c < 0 || (load_type != 0 && load_type != 1))
        return -1;
    return 0;
}

int MemoryData::load_model(const ModelBin& mb)
{
    // Ranks are tried from 4 down: a nonzero d makes the blob 4-D, then c 3-D, h 2-D and w 1-D;
    // all zero gives a single 0.
    if (d)
        data = mb.load(w, h, d, c, load_type);
    else if (c)
        data = mb.load(w, h, c, load_type);
    else if (h)
        data = mb.load(w, h, load_type);
    else if (w)
        data = mb.load(w, load_type);
    else
    {
        data.create(1);
        if (!data.empty())
            data.fill(0.f);
    }
    return data.empty() ? -100 : 0;
}

int MemoryData::forward(const std::vector<Mat>&, std::vector<Mat>& top_blobs, const Option&) const
{
    if (top_blobs.size() != 1)
        return -1;
    // The clone keeps later in-place work on the top away from the stored data.
    top_blobs[0] = data.clone();
    return top_blobs[0].empty() ? -100 : 0;
}

} // namespace ncnn
