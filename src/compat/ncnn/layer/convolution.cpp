#include "convolution.h"

#include <vector>

#include "layer_common.h"

namespace ncnn {

Convolution::Convolution() : packed_with(0)
{
    one_blob_only = true;
}

int Convolution::load_param(const ParamDict& pd)
{
    return p.load(pd, false);
}

int Convolution::load_model(const ModelBin& mb)
{
    weight_data = mb.load(p.weight_data_size, 0);
    if (weight_data.empty())
        return -100;
    if (p.bias_term)
    {
        bias_data = mb.load(p.num_output, 1);
        if (bias_data.empty())
            return -100;
    }
    return 0;
}

int Convolution::create_pipeline(const Option&)
{
    // The weights as the A operand of the GEMM: num_output rows of in_c * kh * kw.
    const IsaKernels& ks = select_kernels();
    const int k = p.weight_data_size / p.num_output;
    weight_packed.create((int)gemm_packed_a_size(ks, p.num_output, k));
    if (weight_packed.empty())
        return -100;
    gemm_pack_a(ks, (const float*)weight_data.data, k, p.num_output, k, (float*)weight_packed.data);
    packed_with = &ks;
    return 0;
}

int Convolution::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    // A vector through a 1x1 kernel is the old inner-product form: the result is a vector too.
    if (bottom_blob.dims == 1 && p.kernel_w == 1 && p.kernel_h == 1 && !bottom_blob.empty())
    {
        Mat out3d;
        int ret = forward(bottom_blob.reshape(1, 1, bottom_blob.w), out3d, opt);
        if (ret)
            return ret;
        top_blob = out3d.reshape(out3d.c);
        return top_blob.empty() ? -100 : 0;
    }
    if (!opt.use_sgemm_convolution || !packed_with)
        return forward_reference(bottom_blob, top_blob, opt);
    Mat in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    if (in.dims != 3 || (int64_t)in.c * p.kernel_w * p.kernel_h * p.num_output != p.weight_data_size)
        return -1;
    int l, r, t, b;
    p.resolve_pads(in, &l, &r, &t, &b);
    Mat shape;
    shape.w = in.w + l + r;
    shape.h = in.h + t + b;
    int outw, outh;
    if (p.output_size(shape, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    if (top_blob.empty())
        return -100;
    return forward_sgemm(in, top_blob, opt);
}

int Convolution::forward_sgemm(const Mat& in, Mat& top_blob, const Option& opt) const
{
    const int outw = top_blob.w, outh = top_blob.h;
    const int inch = in.c;
    const int maxk = p.kernel_w * p.kernel_h;
    const int k = inch * maxk;
    const int n = outw * outh;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    int pl, pr, pt, pb;
    p.resolve_pads(in, &pl, &pr, &pt, &pb);

    const float* b = (const float*)in.data;
    int ldb = (int)in.cstep;
    Mat col;
    bool direct = maxk == 1 && p.stride_w == 1 && p.stride_h == 1 && pl == 0 && pr == 0 && pt == 0 && pb == 0;
    if (!direct)
    {
        // im2col with the border folded in: row (q, ky, kx) holds that tap for every output
        // position, pad_value where the tap falls outside the input.
        col.create(n, k);
        if (col.empty())
            return -100;
        const int w = in.w, h = in.h;
        const float pv = p.pad_value;
        int nt = loop_threads(opt, (int64_t)n * k);
#pragma omp parallel for num_threads(nt)
        for (int q = 0; q < inch; q++)
        {
            const float* s = (const float*)in.data + in.cstep * q;
            float* o = (float*)col.data + (size_t)q * maxk * n;
            for (int ky = 0; ky < p.kernel_h; ky++)
            {
                for (int kx = 0; kx < p.kernel_w; kx++)
                {
                    const int x0 = kx * p.dilation_w - pl;
                    // Output columns whose tap lands inside: x0 + j * stride in [0, w).
                    int jlo = x0 >= 0 ? 0 : (-x0 + p.stride_w - 1) / p.stride_w;
                    int jhi = x0 >= w ? 0 : (w - 1 - x0) / p.stride_w + 1;
                    if (jhi > outw)
                        jhi = outw;
                    if (jlo > jhi)
                        jlo = jhi;
                    for (int i = 0; i < outh; i++)
                    {
                        const int y = i * p.stride_h + ky * p.dilation_h - pt;
                        if (y < 0 || y >= h)
                        {
                            for (int j = 0; j < outw; j++)
                                o[j] = pv;
                            o += outw;
                            continue;
                        }
                        const float* row = s + (size_t)y * w;
                        for (int j = 0; j < jlo; j++)
                            o[j] = pv;
                        if (p.stride_w == 1)
                        {
                            for (int j = jlo; j < jhi; j++)
                                o[j] = row[x0 + j];
                        }
                        else
                        {
                            for (int j = jlo; j < jhi; j++)
                                o[j] = row[x0 + j * p.stride_w];
                        }
                        for (int j = jhi; j < outw; j++)
                            o[j] = pv;
                        o += outw;
                    }
                }
            }
        }
        b = (const float*)col.data;
        ldb = n;
    }
    int ret = gemm(*packed_with, (const float*)weight_packed.data, p.num_output, k, b, ldb, 0, n, (float*)top_blob.data,
            (int)top_blob.cstep, bias, 0, opt);
    if (ret)
        return ret;
    if (p.activation.type != FusedActivation::kNone)
    {
        int nt = loop_threads(opt, (int64_t)n * p.num_output);
#pragma omp parallel for num_threads(nt)
        for (int q = 0; q < p.num_output; q++)
            p.activation.apply((float*)top_blob.data + top_blob.cstep * q, (size_t)n);
    }
    return 0;
}

int Convolution::forward_reference(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    const Mat& in = bottom_blob;
    if (in.empty() || in.elemsize != 4)
        return -1;
    if (in.dims != 3)
        return -1;
    const int inch = in.c;
    const int maxk = p.kernel_w * p.kernel_h;
    if ((int64_t)inch * maxk * p.num_output != p.weight_data_size)
        return -1;

    Mat padded;
    int ret = p.pad_input(in, padded, opt);
    if (ret)
        return ret;
    int outw, outh;
    if (p.output_size(padded, &outw, &outh))
        return -1;
    top_blob.create(outw, outh, p.num_output);
    if (top_blob.empty())
        return -100;

    // Tap offsets within the padded plane, row-major over the kernel.
    std::vector<int> offsets(maxk);
    for (int ky = 0, k = 0; ky < p.kernel_h; ky++)
        for (int kx = 0; kx < p.kernel_w; kx++)
            offsets[k++] = ky * p.dilation_h * padded.w + kx * p.dilation_w;

    const float* weights = (const float*)weight_data.data;
    const float* bias = p.bias_term ? (const float*)bias_data.data : 0;
    int nt = loop_threads(opt, (int64_t)outw * outh * p.num_output * inch * maxk);
#pragma omp parallel for num_threads(nt)
    for (int oc = 0; oc < p.num_output; oc++)
    {
        float* o = (float*)top_blob.data + top_blob.cstep * oc;
        for (int i = 0; i < outh; i++)
        {
            for (int j = 0; j < outw; j++)
            {
                float sum = bias ? bias[oc] : 0.f;
                const float* wp = weights + (size_t)oc * inch * maxk;
                for (int q = 0; q < inch; q++)
                {
                    const float* s = (const float*)padded.data + padded.cstep * q
                            + (size_t)i * p.stride_h * padded.w + (size_t)j * p.stride_w;
                    for (int k = 0; k < maxk; k++)
                        sum += s[offsets[k]] * wp[k];
                    wp += maxk;
                }
                o[j] = p.activation(sum);
            }
            o += outw;
        }
    }
    return 0;
}

} // namespace ncnn
