// libFuzzer target: the input is a binary parameter stream followed by weights, read as the
// engine reads its model files. A net that loads is also run once on a small input.
#include <stddef.h>
#include <stdint.h>

#include "datareader.h"
#include "layer/convolution.h"
#include "layer/convolutiondepthwise.h"
#include "layer/deconvolution.h"
#include "layer/interp.h"
#include "layer/pooling.h"
#include "net.h"

namespace {

const size_t kMaxLayersToRun = 64;
const int kMaxExtent = 64;

bool small(int v)
{
    return v <= kMaxExtent;
}

bool smallConv(const ncnn::ConvParams& p)
{
    return small(p.pad_left) && small(p.pad_right) && small(p.pad_top) && small(p.pad_bottom) && small(p.kernel_w)
            && small(p.kernel_h) && small(p.dilation_w) && small(p.dilation_h);
}

// Hostile parameters can ask for billions of operations on a tiny input; the run only checks
// memory safety, so such networks are loaded but not run.
bool cheapToRun(const ncnn::Net& net)
{
    if (net.layers().size() > kMaxLayersToRun)
        return false;
    for (const ncnn::Layer* l : net.layers())
    {
        if (const ncnn::Convolution* c = dynamic_cast<const ncnn::Convolution*>(l))
        {
            if (!smallConv(c->p))
                return false;
        }
        else if (const ncnn::ConvolutionDepthWise* d = dynamic_cast<const ncnn::ConvolutionDepthWise*>(l))
        {
            if (!smallConv(d->p))
                return false;
        }
        else if (const ncnn::Deconvolution* t = dynamic_cast<const ncnn::Deconvolution*>(l))
        {
            if (!small(t->kernel_w) || !small(t->kernel_h) || !small(t->stride_w) || !small(t->stride_h)
                    || !small(t->dilation_w) || !small(t->dilation_h) || !small(t->output_pad_right)
                    || !small(t->output_pad_bottom))
                return false;
        }
        else if (const ncnn::Pooling* p = dynamic_cast<const ncnn::Pooling*>(l))
        {
            if (!small(p->kernel_w) || !small(p->kernel_h) || !small(p->pad_left) || !small(p->pad_right)
                    || !small(p->pad_top) || !small(p->pad_bottom) || !small(p->out_w) || !small(p->out_h))
                return false;
        }
        else if (const ncnn::Interp* i = dynamic_cast<const ncnn::Interp*>(l))
        {
            if (!small(i->output_width) || !small(i->output_height) || !(i->width_scale <= 8.f)
                    || !(i->height_scale <= 8.f))
                return false;
        }
    }
    return true;
}

void runOnce(const ncnn::Net& net)
{
    if (!cheapToRun(net))
        return;
    ncnn::Mat in(6, 5, 3);
    if (in.empty())
        return;
    for (size_t i = 0; i < in.total(); i++)
        ((float*)in.data)[i] = (float)(i % 7) - 3.f;
    ncnn::Extractor ex = net.create_extractor();
    for (int b : net.input_indexes())
        ex.input(b, in);
    for (int b : net.output_indexes())
    {
        ncnn::Mat out;
        ex.extract(b, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const unsigned char* p = data;
    ncnn::DataReaderFromMemory dr(p, size);
    ncnn::Net net;
    net.opt.num_threads = 1;
    if (net.load_param_bin(dr) != 0)
        return 0;
    if (net.load_model(dr) != 0)
        return 0;
    runOnce(net);
    return 0;
}
