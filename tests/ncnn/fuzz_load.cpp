// libFuzzer target: the input is a binary parameter stream followed by weights, read as the
// engine reads its model files. A net that loads is also run once on a small input.
#include <stddef.h>
#include <stdint.h>

#include "datareader.h"
#include "net.h"

namespace {

const size_t kMaxLayersToRun = 64;

void runOnce(const ncnn::Net& net)
{
    if (net.layers().size() > kMaxLayersToRun)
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
