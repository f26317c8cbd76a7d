// Runs one scrambled model file on one input with our runtime, for the conformance check
// and the benchmark.
//   ncnn_run MODEL.enc INPUT.f32 C,H,W OUTPUT.f32 [THREADS [REPEATS [profile]]]
// The input is dense float32, outermost axis first; the output is written the same way,
// with its shape in OUTPUT.f32.shape. With REPEATS > 0 the median time of that many
// further runs is printed as "median_ms <value>". With a seventh argument "profile", the
// time of each layer type over those runs is printed as well ("layer <type> <ms per run>").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datareader.h"
#include "layer.h"
#include "logic/ocr/model_key.h"
#include "mat.h"
#include "net.h"

namespace {

bool ReadFile(const char* path, std::vector<unsigned char>& data)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Each byte is XORed with the positions of the key values in the permutation.
void Descramble(std::vector<unsigned char>& data)
{
    int index[256];
    for (int i = 0; i < 256; i++)
        index[kReaderPermutation[i]] = i;
    unsigned char x = 0;
    for (unsigned k : kModelKey)
        x ^= static_cast<unsigned char>(index[k] & 0xFF);
    for (unsigned char& b : data)
        b ^= x;
}

int Run(const ncnn::Net& net, const ncnn::Mat& in, int threads, ncnn::Mat& out)
{
    ncnn::Extractor ex = net.create_extractor();
    ex.set_num_threads(threads);
    if (ex.input(net.input_indexes()[0], in) != 0)
        return -1;
    return ex.extract(net.output_indexes()[0], out);
}

// Extracting the blobs in index order runs one more layer each time, so the time of each
// extract is the time of that blob's producer.
void Profile(const ncnn::Net& net, const ncnn::Mat& in, int threads, int repeats)
{
    std::vector<double> perType(ncnn::layer_type_count(), 0.0);
    const std::vector<ncnn::Blob>& blobs = net.blobs();
    for (int r = 0; r < repeats; r++)
    {
        ncnn::Extractor ex = net.create_extractor();
        ex.set_num_threads(threads);
        ex.input(net.input_indexes()[0], in);
        for (size_t b = 0; b < blobs.size(); b++)
        {
            int producer = blobs[b].producer;
            if (producer < 0 || net.layers()[producer]->typeindex == 16)
                continue;
            auto t0 = std::chrono::steady_clock::now();
            ncnn::Mat m;
            ex.extract(static_cast<int>(b), m);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            int type = net.layers()[producer]->typeindex;
            if (type >= 0 && type < static_cast<int>(perType.size()))
                perType[type] += ms;
        }
    }
    for (size_t t = 0; t < perType.size(); t++)
        if (perType[t] > 0)
            std::printf("layer %s %.3f\n", ncnn::layer_type_name(static_cast<int>(t)), perType[t] / repeats);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s MODEL INPUT C,H,W OUTPUT [THREADS [REPEATS]]\n", argv[0]);
        return 2;
    }
    int threads = argc > 5 ? std::atoi(argv[5]) : 1;
    int repeats = argc > 6 ? std::atoi(argv[6]) : 0;
    if (argc > 8)
    {
        std::fprintf(stderr, "too many arguments\n");
        return 2;
    }
    std::vector<unsigned char> model;
    if (!ReadFile(argv[1], model))
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    Descramble(model);
    ncnn::Net net;
    const unsigned char* p = model.data();
    ncnn::DataReaderFromMemory dr(p, model.size());
    if (net.load_param_bin(dr) != 0 || net.load_model(dr) != 0)
    {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    int c = 0, h = 0, w = 0;
    if (std::sscanf(argv[3], "%d,%d,%d", &c, &h, &w) != 3 || c <= 0 || h <= 0 || w <= 0)
    {
        std::fprintf(stderr, "bad shape %s\n", argv[3]);
        return 2;
    }
    std::vector<unsigned char> raw;
    if (!ReadFile(argv[2], raw) || raw.size() != static_cast<size_t>(c) * h * w * 4)
    {
        std::fprintf(stderr, "input %s does not hold %dx%dx%d floats\n", argv[2], c, h, w);
        return 1;
    }
    ncnn::Mat in(w, h, c);
    for (int q = 0; q < c; q++)
        std::memcpy(in.channel(q).data, raw.data() + static_cast<size_t>(q) * h * w * 4, static_cast<size_t>(h) * w * 4);

    ncnn::Mat out;
    if (Run(net, in, threads, out) != 0 || out.empty())
    {
        std::fprintf(stderr, "inference failed\n");
        return 1;
    }
    if (repeats > 0)
    {
        std::vector<double> ms;
        for (int i = 0; i < repeats; i++)
        {
            auto t0 = std::chrono::steady_clock::now();
            ncnn::Mat o;
            Run(net, in, threads, o);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("median_ms %.3f\n", ms[ms.size() / 2]);
        if (argc > 7 && std::strcmp(argv[7], "profile") == 0)
            Profile(net, in, threads, repeats);
    }

    std::string shape;
    int planes = out.dims >= 3 ? out.c : 1;
    int depth = out.dims == 4 ? out.d : 1;
    if (out.dims == 4)
        shape = std::to_string(out.c) + "," + std::to_string(out.d) + "," + std::to_string(out.h) + "," + std::to_string(out.w);
    else if (out.dims == 3)
        shape = std::to_string(out.c) + "," + std::to_string(out.h) + "," + std::to_string(out.w);
    else if (out.dims == 2)
        shape = std::to_string(out.h) + "," + std::to_string(out.w);
    else
        shape = std::to_string(out.w);
    FILE* f = std::fopen(argv[4], "wb");
    if (!f)
        return 1;
    size_t plane = static_cast<size_t>(out.w) * out.h * depth;
    for (int q = 0; q < planes; q++)
        std::fwrite(out.channel(q).data, 4, plane, f);
    std::fclose(f);
    f = std::fopen((std::string(argv[4]) + ".shape").c_str(), "w");
    if (!f)
        return 1;
    std::fputs(shape.c_str(), f);
    std::fclose(f);
    return 0;
}
