#include "innerproduct.h"

#include "layer_common.h"
#include "matmul_util.h"

namespace ncnn {

InnerProduct::InnerProduct() : num_output(0), bias_term(0), weight_data_size(0)
{
    one_blob_only = true;
}

int InnerProduct::load_param(const ParamDict& pd)
{
    num_output = pd.get(kNumOutput, 0);
    bias_term = pd.get(kBiasTerm, 0);
    weight_data_size = pd.get(kWeightDataSize, 0);
    if (pd.get(kInt8ScaleTerm, 0) != 0)
        return -1;
    if (activation.load(pd))
        return -1;
    if (num_output <= 0 || weight_data_size <= 0 || weight_data_size % num_output != 0)
        return -1;
    return 0;
}

int InnerProduct::load_model(const ModelBin& mb)
{
    return load_weight_and_bias(mb, weight_data_size, bias_term, num_output, weight_data, bias_data);
}

int InnerProduct::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    const int numInput = weight_data_size / num_output;
    const float* w = (const float*)weight_data.data;
    const float* bias = bias_term ? (const float*)bias_data.data : 0;
    if (in.dims == 2 && in.w == numInput)
    {
        const int rows = in.h;
        top_blob.create(num_output, rows);
        if (top_blob.empty())
            return -100;
        int ret = matmul_2d((const float*)in.data, in.w, rows, numInput, w, numInput, 1, num_output,
                (float*)top_blob.data, num_output, opt);
        if (ret)
            return ret;
        for (int y = 0; y < rows; y++)
        {
            float* o = top_blob.row(y);
            for (int x = 0; x < num_output; x++)
                o[x] = activation(o[x] + (bias ? bias[x] : 0.f));
        }
        return 0;
    }
    if ((int64_t)in.w * in.h * in.d * in.c != numInput)
        return -1;
    Mat flat = flatten_dense(in);
    if (flat.empty())
        return -100;
    top_blob.create(num_output);
    if (top_blob.empty())
        return -100;
    matvec(w, num_output, numInput, (const float*)flat.data, bias, (float*)top_blob.data, opt);
    activation.apply((float*)top_blob.data, (size_t)num_output);
    return 0;
}

} // namespace ncnn
