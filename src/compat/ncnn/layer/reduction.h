/*
 * Declares a layer whose settings load_param reads from numbered parameters and a const forward
 * then uses, with the result written to a separate top blob. The explicit numbers are parameter
 * ids and operation codes, so renumbering an entry changes how existing parameters are read.
 */
#ifndef NCNN_LAYER_REDUCTION_H
#define NCNN_LAYER_REDUCTION_H

#include "../layer.h"

namespace ncnn {

// Sum, mean, max, norms and friends over some or all axes.
class Reduction : public Layer
{
public:
    enum { kOperation = 0, kReduceAll = 1, kCoeff = 2, kAxes = 3, kKeepdims = 4, kFixbug0 = 5 };
    enum
    {
        ReductionOp_SUM = 0,
        ReductionOp_ASUM = 1,
        ReductionOp_SUMSQ = 2,
        ReductionOp_MEAN = 3,
        ReductionOp_MAX = 4,
        ReductionOp_MIN = 5,
        ReductionOp_PROD = 6,
        ReductionOp_L1 = 7,
        ReductionOp_L2 = 8,
        ReductionOp_LogSum = 9,
        ReductionOp_LogSumExp = 10,
    };
    Reduction();
    int load_param(const ParamDict& pd) override;
    int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const override;

    int operation;
    int reduce_all;
    float coeff;
    Mat axes;
    int keepdims;
};

} // namespace ncnn

#endif
