#ifndef NCNN_LAYER_CONVOLUTION_H
#define NCNN_LAYER_CONVOLUTION_H

#include <atomic>
#include <mutex>

#include "../kernels.h"
#include "../layer.h"
#include "fused_activation.h"

namespace ncnn {

// Parameters shared by Convolution and ConvolutionDepthWise.
struct ConvParams
{
    enum
    {
        kNumOutput = 0,
        kKernelW = 1,
        kDilationW = 2,
        kStrideW = 3,
        kPadLeft = 4,
        kBiasTerm = 5,
        kWeightDataSize = 6,
        kGroup = 7,
        kInt8ScaleTerm = 8,
        kKernelH = 11,
        kDilationH = 12,
        kStrideH = 13,
        kPadTop = 14,
        kPadRight = 15,
        kPadBottom = 16,
        kPadValue = 18,
        kDynamicWeight = 19,
    };

    int num_output, kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h;
    int pad_left, pad_right, pad_top, pad_bottom;
    float pad_value;
    int bias_term, weight_data_size, group, int8_scale_term, dynamic_weight;
    FusedActivation activation;

    int load(const ParamDict& pd, bool grouped);
    // Pads the input as the pad parameters say (explicit, SAME_UPPER -233 or SAME_LOWER -234).
    int pad_input(const Mat& in, Mat& padded, const Option& opt) const;
    // The four pads for an input of this size, SAME modes resolved.
    void resolve_pads(const Mat& in, int* left, int* right, int* top, int* bottom) const;
    // Output extents for a padded input; -1 when the kernel does not fit.
    int output_size(const Mat& padded, int* outw, int* outh) const;
};

class Convolution : public Layer
{
public:
    Convolution();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int create_pipeline(const Option& opt) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    // The plain loops, kept as the reference for the fast path.
    int forward_reference(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;

    ConvParams p;
    Mat weight_data;
    Mat bias_data;

private:
    int forward_sgemm(const Mat& in, Mat& top_blob, const Option& opt) const;
    // 3x3 stride 1 through Winograd F(4x4, 3x3) (convolution_winograd.cpp). The weights are
    // transformed by the first forward that takes this path: a recogniser whose 3x3 layers only
    // ever see one-row outputs does not hold four times their size for nothing.
    bool winograd_eligible() const;
    bool use_winograd(const Mat& top_blob) const;
    int forward_winograd(const Mat& in, Mat& top_blob, const Option& opt) const;
    int transform_winograd_weights() const;
    Mat weight_packed;
    const IsaKernels* packed_with;
    // Per position of the 6x6 tile, num_output x in_c packed for the GEMM with packed_with.
    mutable Mat weight_winograd;
    mutable std::atomic<bool> winograd_ready;
    mutable std::mutex winograd_lock;
};

} // namespace ncnn

#endif
