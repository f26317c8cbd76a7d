/*
 * Reads and validates convolution parameters, then derives padding and output size for a given
 * input. load must succeed first, because the other methods divide by the strides without checking
 * them. pad_input relies on resolve_pads, which callers also use alone to learn the pads without
 * building a bordered copy.
 */
#include "convolution.h"
#include "layer_common.h"

namespace ncnn {

namespace {

const int kSameUpper = -233;
const int kSameLower = -234;
const int kMaxKernel = 1 << 12;

bool validPad(int v)
{
    return v >= 0 && v <= kMaxKernel;
}

} // namespace

int ConvParams::load(const ParamDict& pd, bool grouped)
{
    num_output = pd.get(kNumOutput, 0);
    kernel_w = pd.get(kKernelW, 0);
    // A missing value falls back to one read earlier, so the order of these reads matters:
    // pad_left alone sets all four pads.
    kernel_h = pd.get(kKernelH, kernel_w);
    dilation_w = pd.get(kDilationW, 1);
    dilation_h = pd.get(kDilationH, dilation_w);
    stride_w = pd.get(kStrideW, 1);
    stride_h = pd.get(kStrideH, stride_w);
    pad_left = pd.get(kPadLeft, 0);
    pad_right = pd.get(kPadRight, pad_left);
    pad_top = pd.get(kPadTop, pad_left);
    pad_bottom = pd.get(kPadBottom, pad_top);
    pad_value = pd.get(kPadValue, 0.f);
    bias_term = pd.get(kBiasTerm, 0);
    weight_data_size = pd.get(kWeightDataSize, 0);
    group = grouped ? pd.get(kGroup, 1) : 1;
    int8_scale_term = pd.get(kInt8ScaleTerm, 0);
    dynamic_weight = pd.get(kDynamicWeight, 0);
    if (activation.load(pd))
        return -1;

    if (num_output <= 0 || kernel_w <= 0 || kernel_h <= 0 || kernel_w > kMaxKernel || kernel_h > kMaxKernel)
        return -1;
    if (dilation_w <= 0 || dilation_h <= 0 || dilation_w > kMaxKernel || dilation_h > kMaxKernel)
        return -1;
    if (stride_w <= 0 || stride_h <= 0 || stride_w > kMaxKernel || stride_h > kMaxKernel)
        return -1;
    if (group <= 0 || num_output % group != 0)
        return -1;
    // int8 layers and weights fed as inputs are not supported by this runtime.
    if (int8_scale_term != 0 || dynamic_weight != 0)
        return -1;
    // A SAME code counts just when all four pads carry it; a mixture fails validPad because the
    // codes are negative.
    bool same = (pad_left == kSameUpper || pad_left == kSameLower) && pad_right == pad_left && pad_top == pad_left
            && pad_bottom == pad_left;
    if (!same && !(validPad(pad_left) && validPad(pad_right) && validPad(pad_top) && validPad(pad_bottom)))
        return -1;
    // The quotient weight_data_size / taps is the number of input channels per group: a 3x3 kernel
    // with 16 outputs has 144 taps, so 432 weights mean 3 channels.
    int64_t taps = (int64_t)kernel_w * kernel_h * num_output;
    if (weight_data_size <= 0 || taps > weight_data_size || weight_data_size % taps != 0)
        return -1;
    return 0;
}

void ConvParams::resolve_pads(const Mat& in, int* left, int* right, int* top, int* bottom) const
{
    int l = pad_left, r = pad_right, t = pad_top, b = pad_bottom;
    if (l == kSameUpper || l == kSameLower)
    {
        int64_t kextw = (int64_t)dilation_w * (kernel_w - 1) + 1;
        int64_t kexth = (int64_t)dilation_h * (kernel_h - 1) + 1;
        // Total padding that makes the output ceil(w / stride). For w = 224, kernel 3 and stride 2
        // it is 3 + 111 * 2 - 224 = 1; the upper mode puts that 1 on the right, the lower mode on
        // the left.
        int64_t wpad = kextw + (int64_t)((in.w - 1) / stride_w) * stride_w - in.w;
        int64_t hpad = kexth + (int64_t)((in.h - 1) / stride_h) * stride_h - in.h;
        l = r = t = b = 0;
        if (wpad > 0 || hpad > 0)
        {
            // A stride larger than the kernel can make one total negative, which must not crop the
            // input.
            if (wpad < 0)
                wpad = 0;
            if (hpad < 0)
                hpad = 0;
            bool upper = pad_left == kSameUpper;
            l = (int)(upper ? wpad / 2 : wpad - wpad / 2);
            r = (int)(wpad - l);
            t = (int)(upper ? hpad / 2 : hpad - hpad / 2);
            b = (int)(hpad - t);
        }
    }
    *left = l;
    *right = r;
    *top = t;
    *bottom = b;
}

int ConvParams::pad_input(const Mat& in, Mat& padded, const Option& opt) const
{
    int l, r, t, b;
    resolve_pads(in, &l, &r, &t, &b);
    if (l > 0 || r > 0 || t > 0 || b > 0)
        return copy_make_border(in, padded, t, b, l, r, pad_value, opt);
    padded = in;
    return 0;
}

int ConvParams::output_size(const Mat& padded, int* outw, int* outh) const
{
    // Span of the dilated kernel: 3 taps at dilation 2 cover 5 pixels.
    int64_t kextw = (int64_t)dilation_w * (kernel_w - 1) + 1;
    int64_t kexth = (int64_t)dilation_h * (kernel_h - 1) + 1;
    if (padded.w < kextw || padded.h < kexth)
        return -1;
    *outw = (int)((padded.w - kextw) / stride_w + 1);
    *outh = (int)((padded.h - kexth) / stride_h + 1);
    return 0;
}

} // namespace ncnn
