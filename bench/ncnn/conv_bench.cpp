// Times single convolution layers of the inference runtime: the fast path per thread count.
// Usage: conv_bench [max-threads] [sse2]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "kernels.h"
#include "layer.h"
#include "modelbin.h"

namespace {

// One benchmark case. The type is the number handed to ncnn::create_layer: 6 takes no group
// parameter, 42 does. In the type 42 rows group equals both channel counts, so every filter sees a
// single input channel.
struct Shape
{
    const char* name;
    int type, w, h, inch, outch, kernel, stride, pad, group;
};

// Fixed seeds give a shape the same weights at every thread count and on both paths, so
// differences in time don't come from the data.
ncnn::Mat randomMat(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    ncnn::Mat m(n);
    for (int i = 0; i < n; i++)
        ((float*)m.data)[i] = d(rng);
    return m;
}

double timeLayer(const Shape& s, int threads, bool fast)
{
    // Number of weights, which must match the size of the first Mat below. 64->64 with a 3x3
    // kernel gives 64 * 64 * 9 = 36864; the same with group 64 gives 1 * 64 * 9 = 576.
    int wsize = (s.inch / s.group) * s.outch * s.kernel * s.kernel;
    ncnn::ParamDict pd;
    pd.set(0, s.outch);
    pd.set(1, s.kernel);
    pd.set(3, s.stride);
    pd.set(4, s.pad);
    // The bias term is on, so the second weight Mat must hold one value per output channel.
    pd.set(5, 1);
    pd.set(6, wsize);
    if (s.type == 42)
        pd.set(7, s.group);
    std::unique_ptr<ncnn::Layer> layer(ncnn::create_layer(s.type));
    layer->load_param(pd);
    ncnn::Mat weights[3] = {randomMat(wsize, 1), randomMat(s.outch, 2), ncnn::Mat()};
    ncnn::ModelBinFromMatArray mb(weights);
    layer->load_model(mb);
    ncnn::Option opt;
    // Options are set before create_pipeline, because the layer may prepare its kernels there
    // according to them.
    opt.num_threads = threads;
    opt.use_sgemm_convolution = fast;
    layer->create_pipeline(opt);
    ncnn::Mat in(s.w, s.h, s.inch);
    in.fill(0.5f);
    ncnn::Mat out;
    // An untimed run, which keeps first-run costs out of the mean.
    layer->forward(in, out, opt);
    int reps = 0;
    auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    // At least half a second and at least three runs: a layer of 400 ms stops after three, at 1.2
    // s.
    while (elapsed < 0.5 || reps < 3)
    {
        layer->forward(in, out, opt);
        reps++;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return elapsed / reps * 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    int maxThreads = argc > 1 ? atoi(argv[1]) : 8;
    // A second argument "sse2" times the baseline kernels.
    if (argc > 2 && std::string(argv[2]) == "sse2")
        ncnn::set_kernel_isa(ncnn::kIsaBaseline);
    const Shape shapes[] = {
            {"conv3x3 64->64 56x56", 6, 56, 56, 64, 64, 3, 1, 1, 1},
            // The detector's 3x3 stride-1 layers at 960x96, a trained recogniser's, and the
            // small sizes around the Winograd path's thresholds.
            {"conv3x3 96->24 240x24", 6, 240, 24, 96, 24, 3, 1, 1, 1},
            {"conv3x3 96->24 120x12", 6, 120, 12, 96, 24, 3, 1, 1, 1},
            {"conv3x3 96->24 60x6", 6, 60, 6, 96, 24, 3, 1, 1, 1},
            {"conv3x3 96->24 30x3", 6, 30, 3, 96, 24, 3, 1, 1, 1},
            {"conv3x3 32->48 160x16", 6, 160, 16, 32, 48, 3, 1, 1, 1},
            {"conv3x3 160->160 80x4", 6, 80, 4, 160, 160, 3, 1, 1, 1},
            {"conv3x3 512->64 60x1", 6, 60, 1, 512, 64, 3, 1, 1, 1},
            {"conv3x3 512->64 60x2", 6, 60, 2, 512, 64, 3, 1, 1, 1},
            {"conv3x3 8->8 64x64", 6, 64, 64, 8, 8, 3, 1, 1, 1},
            {"conv3x3 4->16 64x64", 6, 64, 64, 4, 16, 3, 1, 1, 1},
            {"conv3x3 16->4 64x64", 6, 64, 64, 16, 4, 3, 1, 1, 1},
            {"conv1x1 64->64 56x56", 6, 56, 56, 64, 64, 1, 1, 0, 1},
            {"conv1x1 128->256 28x28", 6, 28, 28, 128, 256, 1, 1, 0, 1},
            {"dw3x3 64 56x56", 42, 56, 56, 64, 64, 3, 1, 1, 64},
            {"dw5x5 s2 128 56x56", 42, 56, 56, 128, 128, 5, 2, 2, 128},
    };
    printf("kernels: %s\n", ncnn::select_kernels().name);
    for (const Shape& s : shapes)
    {
        // A multiply and an add per weight and output pixel. The first shape needs 2 * 64 * 64 * 9
        // * 56 * 56, about 231 million, so 2 ms would print as 115.6 GFLOP/s.
        double flops = 2.0 * s.outch * (s.inch / s.group) * s.kernel * s.kernel * (s.w / s.stride) * (s.h / s.stride);
        for (int t : {1, maxThreads})
        {
            double ms = timeLayer(s, t, true);
            printf("%-26s threads %2d: %8.3f ms  %6.1f GFLOP/s\n", s.name, t, ms, flops / ms / 1e6);
        }
        // Only ungrouped 3x3 layers are timed again with use_sgemm_convolution off, on one thread,
        // to compare with the first row.
        if (s.kernel == 3 && s.type == 6)
            printf("%-26s reference 1: %8.3f ms\n", s.name, timeLayer(s, 1, false));
    }
    return 0;
}
