/*
 * Declares the layer that keeps one loaded blob and copies it out in forward, which ignores its
 * bottoms.
 */
#ifndef NCNN_LAYER_MEMORYDATA_H
#define NCNN_LAYER_MEMORYDATA_H

#include "../layer.h"

namespace ncnn {

// A constant blob stored with the weights.
class MemoryData : public Layer
{
public:
    enum { kW = 0, kH = 1, kC = 2, kD = 11, kLoadType = 21 };
    MemoryData();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    // Extents left at 0 are unset, which lowers the rank.
    int w, h, d, c;
    int load_type;
    Mat data;
};

} // namespace ncnn

#endif
