/*
 * Declares the binary operator layer, whose load_param picks the operation and lets with_scalar
 * decide between a one-input in-place layer and a two-input one.
 */
#ifndef NCNN_LAYER_BINARYOP_H
#define NCNN_LAYER_BINARYOP_H

#include "../layer.h"

namespace ncnn {

// Element-wise a op b, with one input and a scalar, or two inputs broadcast against each other.
class BinaryOp : public Layer
{
public:
    enum { kOpType = 0, kWithScalar = 1, kB = 2 };
    // Each reversed code swaps the operands of its plain twin, so RSUB is b - a. The values stay
    // contiguous because load_param checks just the first and last.
    enum OperationType
    {
        Operation_ADD = 0,
        Operation_SUB = 1,
        Operation_MUL = 2,
        Operation_DIV = 3,
        Operation_MAX = 4,
        Operation_MIN = 5,
        Operation_POW = 6,
        Operation_RSUB = 7,
        Operation_RDIV = 8,
        Operation_RPOW = 9,
        Operation_ATAN2 = 10,
        Operation_RATAN2 = 11,
        Operation_FMOD = 12,
        Operation_RFMOD = 13,
        Operation_LOGADDEXP = 14,
        Operation_FLOORDIV = 15,
        Operation_RFLOORDIV = 16,
        Operation_REMAINDER = 17,
        Operation_RREMAINDER = 18,
    };

    BinaryOp();
    int load_param(const ParamDict& pd) override;
    int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const override;
    int forward_inplace(Mat& bottom_top_blob, const Option& opt) const override;

    int op_type;
    int with_scalar;
    // Right-hand operand of the scalar form; the two-input forward ignores it.
    float b;
};

} // namespace ncnn

#endif
