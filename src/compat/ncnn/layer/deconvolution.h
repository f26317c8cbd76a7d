#ifndef NCNN_LAYER_DECONVOLUTION_H
#define NCNN_LAYER_DECONVOLUTION_H

#include "../kernels.h"
#include "../layer.h"
#include "fused_activation.h"

namespace ncnn {

// Transposed convolution (Deconvolution) and its grouped form (DeconvolutionDepthWise).
class Deconvolution : public Layer
{
public:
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
        kKernelH = 11,
        kDilationH = 12,
        kStrideH = 13,
        kPadTop = 14,
        kPadRight = 15,
        kPadBottom = 16,
        kOutputPadRight = 18,
        kOutputPadBottom = 19,
        kOutputW = 20,
        kOutputH = 21,
        kDynamicWeight = 28,
    };

    explicit Deconvolution(bool grouped = false);
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int create_pipeline(const Option& opt) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int num_output, kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h;
    int pad_left, pad_right, pad_top, pad_bottom;
    int output_pad_right, output_pad_bottom, output_w, output_h;
    int bias_term, weight_data_size, group;
    FusedActivation activation;
    Mat weight_data;
    Mat bias_data;

private:
    // Accumulates the uncropped output: the GEMM path for one group, else the plain loops.
    int forward_full(const Mat& in, Mat& full, const Option& opt) const;
    int forward_full_sgemm(const Mat& in, Mat& full, const Option& opt) const;

    bool grouped;
    // Weights as a GEMM A operand: rows (out channel, ky, kx), columns input channels.
    Mat weight_packed;
    const IsaKernels* packed_with;
};

class DeconvolutionDepthWise : public Deconvolution
{
public:
    DeconvolutionDepthWise() : Deconvolution(true) {}
};

} // namespace ncnn

#endif
