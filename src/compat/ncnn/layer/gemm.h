/*
 * Declares a matrix product layer whose enum gives the parameter ids read by load_param(). The
 * constant flags decide which operands load_model() stores in the Mats and which ones forward()
 * takes from its inputs.
 */
#ifndef NCNN_LAYER_GEMM_H
#define NCNN_LAYER_GEMM_H

#include "../layer.h"

namespace ncnn {

// (A * B + beta * C) * alpha, with optional transposes and constant operands.
class Gemm : public Layer
{
public:
    enum
    {
        kAlpha = 0,
        kBeta = 1,
        kTransA = 2,
        kTransB = 3,
        kConstantA = 4,
        kConstantB = 5,
        kConstantC = 6,
        kConstantM = 7,
        kConstantN = 8,
        kConstantK = 9,
        kConstantBroadcastTypeC = 10,
        kOutputN1M = 11,
        kOutputElempack = 12,
        kOutputElemtype = 13,
        kOutputTranspose = 14,
        kQuantizeTerm = 18,
    };
    Gemm();
    int load_param(const ParamDict& pd) override;
    int load_model(const ModelBin& mb) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;

    float alpha, beta;
    int transA, transB;
    int constantA, constantB, constantC;
    int constantM, constantN, constantK;
    // Shape of a constant C: -1 none, 0 one value, 1 or 2 one per row, 3 full M x N, 4 one per
    // column.
    int constant_broadcast_type_C;
    int output_N1M, output_transpose;
    Mat A_data, B_data, C_data;
};

} // namespace ncnn

#endif
