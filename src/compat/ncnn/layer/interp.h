/*
 * Declares a resizing layer with one forward() for a single blob and one for a blob plus a size
 * reference. Both end in the private resize(), which reads the method and corner settings from the
 * fields.
 */
#ifndef NCNN_LAYER_INTERP_H
#define NCNN_LAYER_INTERP_H

#include "../layer.h"

namespace ncnn {

// Resizes each channel: nearest, bilinear or bicubic; by scale, fixed size or a second input.
class Interp : public Layer
{
public:
    enum
    {
        kResizeType = 0,
        kHeightScale = 1,
        kWidthScale = 2,
        kOutputHeight = 3,
        kOutputWidth = 4,
        kDynamicTargetSize = 5,
        kAlignCorner = 6,
    };
    enum { kNearest = 1, kBilinear = 2, kBicubic = 3 };
    Interp();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int resize_type;
    float height_scale, width_scale;
    int output_height, output_width;
    // Nonzero clears one_blob_only, which calls for the two-input forward().
    int dynamic_target_size;
    int align_corner;

private:
    // sizeGiven matters only to nearest: its step is the ratio of extents when true, the inverse
    // scale otherwise.
    int resize(const Mat& in, Mat& out, int outw, int outh, bool sizeGiven, const Option& opt) const;
};

} // namespace ncnn

#endif
