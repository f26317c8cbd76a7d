/*
 * Computes a fully connected layer for one flattened input or a batch of rows. load_param() fixes
 * the sizes, load_model() reads weights and bias, and create_pipeline() builds the transposed
 * weights, in that order. forward() sends a 2-D input of matching width to the packed GEMM, or to
 * matmul_2d() when that is switched off or weight_t is empty. Any other shape with the right
 * number of values goes through matvec(). On each path the bias is added before the activation.
 */
#include "innerproduct.h"

#include "../kernels.h"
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
    // The input count is derived from this division, so it must be exact: 12 weights for 4 outputs
    // mean 3 inputs.
    if (num_output <= 0 || weight_data_size <= 0 || weight_data_size % num_output != 0)
        return -1;
    return 0;
}

int InnerProduct::load_model(const ModelBin& mb)
{
    return load_weight_and_bias(mb, weight_data_size, bias_term, num_output, weight_data, bias_data);
}

int InnerProduct::create_pipeline(const Option&)
{
    const int numInput = weight_data_size / num_output;
    weight_t.create(num_output, numInput);
    if (weight_t.empty())
        return -100;
    const float* w = (const float*)weight_data.data;
    for (int k = 0; k < numInput; k++)
    {
        float* row = weight_t.row(k);
        // With 3 inputs, the weight of output 1 for input 2 moves from index 1 * 3 + 2 = 5 to row
        // 2, column 1.
        for (int o = 0; o < num_output; o++)
            row[o] = w[(size_t)o * numInput + k];
    }
    return 0;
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
        if (opt.use_sgemm_convolution && !weight_t.empty())
        {
            // Bias and activation in the GEMM's tiles.
            const IsaKernels& ks = select_kernels();
            float* packed = (float*)fastMalloc(gemm_packed_a_size(ks, rows, numInput) * sizeof(float));
            if (!packed)
                return -100;
            gemm_pack_a(ks, (const float*)in.data, in.w, rows, numInput, packed);
            const KernelActivation act = activation.kernel();
            // An activation the kernels don't support is passed as null and applied after the
            // GEMM, once the bias is in.
            const bool inKernel = kernel_activation_supported(act.type);
            int ret = gemm(ks, packed, rows, numInput, (const float*)weight_t.data, num_output, 0, num_output,
                    (float*)top_blob.data, num_output, 0, bias, opt, 0, 0, inKernel ? &act : 0);
            // Freed before ret is examined, so a failed GEMM doesn't leak the packed copy.
            fastFree(packed);
            if (ret == 0 && !inKernel)
                activation.apply((float*)top_blob.data, (size_t)rows * num_output);
            return ret;
        }
        // Uses the original weight layout with the transpose flag set. This call takes no bias or
        // activation, so the loop below adds both.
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
    // The product is taken in 64 bits so that large extents can't wrap around to numInput.
    if ((int64_t)in.w * in.h * in.d * in.c != numInput)
        return -1;
    // Channels may have padding between them, and matvec() reads numInput consecutive values.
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
