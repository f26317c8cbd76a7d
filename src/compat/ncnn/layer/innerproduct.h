#ifndef NCNN_LAYER_INNERPRODUCT_H
#define NCNN_LAYER_INNERPRODUCT_H

#include "../layer.h"
#include "fused_activation.h"

namespace ncnn {

// Fully connected: the flattened input times the [num_output][num_input] weights, plus bias.
// A 2-D input whose rows have num_input values is a batch of rows.
class InnerProduct : public Layer
{
public:
    enum { kNumOutput = 0, kBiasTerm = 1, kWeightDataSize = 2, kInt8ScaleTerm = 8 };
    InnerProduct();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int create_pipeline(const Option& opt) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int num_output;
    int bias_term;
    int weight_data_size;
    FusedActivation activation;
    Mat weight_data;
    Mat bias_data;
    // The weights transposed, num_input rows of num_output: the GEMM's B operand for a batch of
    // rows, packed by plain row copies.
    Mat weight_t;
};

} // namespace ncnn

#endif
