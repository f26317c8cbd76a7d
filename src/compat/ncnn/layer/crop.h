/*
 * Declares a cropping layer whose loaded parameters decide which box_ helper forward uses to work
 * out the region to copy.
 */
#ifndef NCNN_LAYER_CROP_H
#define NCNN_LAYER_CROP_H

#include "../layer.h"

namespace ncnn {

// A sub-box of the input: numpy-style starts/ends/axes, offsets with sizes, or the shape of a
// second (reference) input.
class Crop : public Layer
{
public:
    // Keys that load_param looks up. The depth keys follow the array keys, so the numbering does
    // not run in axis order.
    enum
    {
        kWOffset = 0,
        kHOffset = 1,
        kCOffset = 2,
        kOutW = 3,
        kOutH = 4,
        kOutC = 5,
        kWOffset2 = 6,
        kHOffset2 = 7,
        kCOffset2 = 8,
        kStarts = 9,
        kEnds = 10,
        kAxes = 11,
        kDOffset = 13,
        kOutD = 14,
        kDOffset2 = 15,
    };
    Crop();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int woffset, hoffset, doffset, coffset;
    int outw, outh, outd, outc;
    int woffset2, hoffset2, doffset2, coffset2;
    Mat starts, ends, axes;

private:
    // The box_ helpers fill the first in.dims entries of start and size, outermost axis first, and
    // return nonzero on failure.
    int box_numpy(const Mat& in, int* start, int* size) const;
    int box_offsets(const Mat& in, int* start, int* size) const;
    int box_reference(const Mat& in, const Mat& ref, int* start, int* size) const;
};

} // namespace ncnn

#endif
