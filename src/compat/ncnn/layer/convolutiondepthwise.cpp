/*
 * Runs grouped convolutions along one of three paths. create_pipeline either leaves group_ops
 * empty, which marks the one-filter-per-channel case, or fills it with an ordinary Convolution for
 * each group, so it has to run after load_model and before forward. forward takes the plain loops
 * when the sgemm option is off, the depthwise kernel when group_ops is empty, and the group
 * operators otherwise. The grouped and plain paths share prepare for checks, padding and output
 * allocation, while the depthwise path pads channel by channel inside its tasks.
 */
#include "convolutiondepthwise.h"

#include <string.h>

#include <atomic>
#include <vector>

#include "../kernels.h"
#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

ConvolutionDepthWise::ConvolutionDepthWise()
{
    one_blob_only = true;
}

ConvolutionDepthWise::~ConvolutionDepthWise()
{
    for (size_t i = 0; i < group_ops.size(); i++)
        delete group_ops[i];
}

int ConvolutionDepthWise::load_param(const ParamDict& pd)
{
    return p.load(pd, true);
}

int ConvolutionDepthWise::load_model(const ModelBin& mb)
{
    return load_weight_and_bias(mb, p.weight_data_size, p.bias_term, p.num_output, weight_data, bias_data);
}

int ConvolutionDepthWise::create_pipeline(const Option& opt)
{
    // forward indexes the list by group, so operators from an earlier call are freed and dropped
    // first; otherwise it would keep meeting the old ones.
    for (size_t i = 0; i < group_ops.size(); i++)
        delete group_ops[i];
    group_ops.clear();
    const int maxk = p.kernel_w * p.kernel_h;
    const int64_t perGroupWeights = p.weight_data_size / p.group;
    // One output and exactly maxk weights per group mean one input channel per group. With 32
    // groups, 32 outputs and 3x3 kernels, 288 / 32 = 9 = maxk, and the empty group_ops sends
    // forward to forward_depthwise.
    if (p.group == p.num_output && perGroupWeights == maxk)
        return 0; // depthwise
    // Grouped: each group is a convolution of in_c/group -> num_output/group over its slice.
    const int outPerGroup = p.num_output / p.group;
    if (p.weight_data_size % p.group != 0)
        return -1;
    for (int g = 0; g < p.group; g++)
    {
        Convolution* op = new Convolution;
        op->p = p;
        op->p.num_output = outPerGroup;
        op->p.weight_data_size = (int)perGroupWeights;
        op->p.group = 1;
        // forward hands each operator a slice that prepare has already padded, so pads left here
        // would be applied twice.
        op->p.pad_left = op->p.pad_right = op->p.pad_top = op->p.pad_bottom = 0;
        op->weight_data = Mat((int)perGroupWeights);
        if (op->weight_data.empty())
        {
            delete op;
            return -100;
        }
        // Weights lie group after group. With 4 inputs, 6 outputs, 2 groups and 3x3 kernels, a
        // group holds 2 * 3 * 9 = 54 floats and group 1 starts at float 54.
        memcpy(op->weight_data.data, (const float*)weight_data.data + perGroupWeights * g, perGroupWeights * sizeof(float));
        if (p.bias_term)
            op->bias_data = Mat(outPerGroup, (void*)((const float*)bias_data.data + outPerGroup * g)).clone();
        op->create_pipeline(opt);
        group_ops.push_back(op);
    }
    return 0;
}

// Checks the input against the weights, pads it and allocates top_blob from the padded size.
// Returns -1 for shapes that do not fit and -100 when the output cannot be allocated.
int ConvolutionDepthWise::prepare(const Mat& bottom_blob, Mat& padded, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4 || in.dims != 3 || in.c % p.group != 0)
        return -1;
    const int maxk = p.kernel_w * p.kernel_h;
    // The cast on the first factor makes the whole product 64-bit, so large shapes cannot wrap
    // round to a matching count.
    if ((int64_t)(in.c / p.group) * (p.num_output / p.group) * maxk * p.group != p.weight_data_size)
        return -1;
    int ret = p.pad_input(in, padded, opt);
    if (ret)
        return ret;
    int outw, outh;
    if (p.output_size(padded, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    return top_blob.empty() ? -100 : 0;
}

int ConvolutionDepthWise::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    if (!opt.use_sgemm_convolution)
        return forward_reference(bottom_blob, top_blob, opt);
    if (group_ops.empty())
        return forward_depthwise(bottom_blob, top_blob, opt);
    Mat padded;
    int ret = prepare(bottom_blob, padded, top_blob, opt);
    if (ret)
        return ret;
    const int inPerGroup = padded.c / p.group;
    const int outPerGroup = p.num_output / p.group;
    for (int g = 0; g < p.group; g++)
    {
        // With 8 input channels in 2 groups, group 1 reads channels 4 to 7.
        Mat part = padded.channel_range(g * inPerGroup, inPerGroup);
        Mat out;
        ret = group_ops[g]->forward(part, out, opt);
        if (ret)
            return ret;
        // Copied channel by channel because the two blobs may space their channels differently.
        // The planes have equal sizes, as each operator shares the kernel, stride and dilation and
        // adds no pads.
        for (int q = 0; q < outPerGroup; q++)
            memcpy(top_blob.channel(g * outPerGroup + q).data, out.channel(q).data, (size_t)out.w * out.h * sizeof(float));
    }
    return 0;
}

int ConvolutionDepthWise::forward_depthwise(const Mat& in, Mat& top_blob, const Option& opt) const
{
    if (in.empty() || in.elemsize != 4 || in.dims != 3 || in.c != p.group)
        return -1;
    int pl, pr, pt, pb;
    p.resolve_pads(in, &pl, &pr, &pt, &pb);
    const bool padding = pl > 0 || pr > 0 || pt > 0 || pb > 0;
    // A header without data: only its width and height are set, for the output_size call.
    Mat shape;
    shape.w = in.w + pl + pr;
    shape.h = in.h + pt + pb;
    int outw, outh;
    if (p.output_size(shape, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    if (top_blob.empty())
        return -100;

    const int pw = shape.w, ph = shape.h;
    const int maxk = p.kernel_w * p.kernel_h;
    const float* weights = (const float*)weight_data.data;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    const DepthwiseKernel kernel = select_kernels().depthwise;
    // A unit a tap, and about ten an output for the padded copy and the activation.
    int nt = loop_threads(opt, (int64_t)outw * outh * p.num_output * (maxk + 10));
    // Each thread pads its channels into its own plane: no separate pass over the input.
    auto channel = [&](int q, float* plane) {
        const float* s = (const float*)in.data + in.cstep * q;
        if (padding)
        {
            for (int y = 0; y < ph; y++)
            {
                float* row = plane + (size_t)y * pw;
                int sy = y - pt;
                // Rows above or below the input hold nothing but the pad value.
                if (sy < 0 || sy >= in.h)
                {
                    for (int x = 0; x < pw; x++)
                        row[x] = p.pad_value;
                    continue;
                }
                for (int x = 0; x < pl; x++)
                    row[x] = p.pad_value;
                // With in.w 5, pl 1 and pr 2, a row has 8 floats: column 0 is pad, 1 to 5 are
                // input and 6 to 7 are pad.
                memcpy(row + pl, s + (size_t)sy * in.w, (size_t)in.w * sizeof(float));
                for (int x = pl + in.w; x < pw; x++)
                    row[x] = p.pad_value;
            }
            s = plane;
        }
        float* o = (float*)top_blob.data + top_blob.cstep * q;
        // The last argument tells the kernel how many floats follow the plane. Only the padded
        // copy is allocated with that slack; an input read in place gets 0.
        kernel(s, pw, o, outw, outh, weights + (size_t)maxk * q, p.kernel_w, p.kernel_h, p.dilation_w, p.dilation_h,
                p.stride_w, p.stride_h, bias ? bias[q] : 0.f, padding ? kDepthwiseSlack : 0);
        p.activation.apply_fast(o, (size_t)outw * outh);
    };
    const size_t planeBytes = ((size_t)pw * ph + kDepthwiseSlack) * sizeof(float);
    std::atomic<bool> failed(false);
    int ret = parallel_for(nt, (int)p.num_output, [&](int q) {
        // Without padding the null plane is never touched, so it counts as a failure only when
        // padding is needed. The task returns nothing, hence the shared flag, read after the loop.
        float* plane = padding ? (float*)parallel_scratch(planeBytes) : 0;
        if (padding && !plane)
            failed.store(true, std::memory_order_relaxed);
        else
            channel(q, plane);
    });
    return ret || failed.load() ? -100 : 0;
}

// Computes each output pixel directly from its taps, for grouped and depthwise shapes alike,
// without using group_ops.
int ConvolutionDepthWise::forward_reference(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    Mat padded;
    int ret = prepare(bottom_blob, padded, top_blob, opt);
    if (ret)
        return ret;
    const int outw = top_blob.w, outh = top_blob.h;
    const int maxk = p.kernel_w * p.kernel_h;
    const int inPerGroup = padded.c / p.group;
    const int outPerGroup = p.num_output / p.group;
    // Distance in floats of each tap from the window's top left corner. With dilation 2 and a
    // padded width of 10, tap (ky 1, kx 2) of a 3x3 kernel is entry 5: 1 * 2 * 10 + 2 * 2 = 24.
    std::vector<int> offsets(maxk);
    for (int ky = 0, k = 0; ky < p.kernel_h; ky++)
        for (int kx = 0; kx < p.kernel_w; kx++)
            offsets[k++] = ky * p.dilation_h * padded.w + kx * p.dilation_w;
    const float* weights = (const float*)weight_data.data;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    int nt = loop_threads(opt, (int64_t)outw * outh * p.num_output * inPerGroup * maxk);
    return parallel_for(nt, (int)p.num_output, [&](int oc) {
        const int g = oc / outPerGroup;
        float* o = (float*)top_blob.data + top_blob.cstep * oc;
        const float* wbase = weights + (size_t)oc * inPerGroup * maxk;
        for (int i = 0; i < outh; i++)
        {
            for (int j = 0; j < outw; j++)
            {
                float sum = bias ? bias[oc] : 0.f;
                const float* wp = wbase;
                for (int q = 0; q < inPerGroup; q++)
                {
                    const float* s = (const float*)padded.data + padded.cstep * (g * inPerGroup + q)
                            + (size_t)i * p.stride_h * padded.w + (size_t)j * p.stride_w;
                    for (int k = 0; k < maxk; k++)
                        sum += s[offsets[k]] * wp[k];
                    // On to the kernel of the group's next input channel.
                    wp += maxk;
                }
                o[j] = p.activation(sum);
            }
            o += outw;
        }
    });
}

} // namespace ncnn
