#ifndef NCNN_LAYER_POOLING_H
#define NCNN_LAYER_POOLING_H

#include "../layer.h"

namespace ncnn {

// 2-D max or average pooling of each channel, also global and adaptive.
class Pooling : public Layer
{
public:
    enum
    {
        kPoolingType = 0,
        kKernelW = 1,
        kStrideW = 2,
        kPadLeft = 3,
        kGlobalPooling = 4,
        kPadMode = 5,
        kAvgpoolCountIncludePad = 6,
        kAdaptivePooling = 7,
        kOutW = 8,
        kKernelH = 11,
        kStrideH = 12,
        kPadTop = 13,
        kPadRight = 14,
        kPadBottom = 15,
        kOutH = 18,
    };
    enum PoolMethod { PoolMethod_MAX = 0, PoolMethod_AVE = 1 };

    Pooling();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int pooling_type;
    int kernel_w, kernel_h;
    int stride_w, stride_h;
    int pad_left, pad_right, pad_top, pad_bottom;
    int global_pooling;
    // 0 uses the given pads and rounds the output up, 1 uses them and rounds down, 2 and 3 compute
    // their own.
    int pad_mode;
    int avgpool_count_include_pad;
    int adaptive_pooling;
    // In adaptive mode, kUnset keeps the input's extent on that axis.
    int out_w, out_h;

private:
    int forward_global(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;
    int forward_adaptive(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;
    // The max or mean of every channel into out[outStep * q]; the adaptive mean divides by h, then w.
    int reduceEveryPlane(const Mat& in, float* out, size_t outStep, const Option& opt, bool adaptive) const;
};

} // namespace ncnn

#endif
