#ifndef NCNN_LAYER_CONVOLUTIONDEPTHWISE_H
#define NCNN_LAYER_CONVOLUTIONDEPTHWISE_H

#include "convolution.h"

namespace ncnn {

// Grouped convolution; with group == channels == num_output one filter per channel.
class ConvolutionDepthWise : public Layer
{
public:
    ConvolutionDepthWise();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int create_pipeline(const Option& opt) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int forward_reference(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;

    ConvParams p;
    Mat weight_data;
    Mat bias_data;

private:
    int prepare(const Mat& bottom_blob, Mat& padded, Mat& top_blob, const Option& opt) const;
    int forward_depthwise(const Mat& in, Mat& top_blob, const Option& opt) const;
    // Grouped but not depthwise: one ordinary convolution per group.
    std::vector<Convolution*> group_ops;

public:
    ~ConvolutionDepthWise() override;
};

} // namespace ncnn

#endif
