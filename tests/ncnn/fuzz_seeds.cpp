// Writes a small seed corpus for fuzz_load: one valid network per file, covering the layers.
// Usage: fuzz_seeds DIR
#include <stdio.h>

#include <string>
#include <vector>

#include "stream_builder.h"

using ncnn_test::ParamWriter;
using ncnn_test::WeightWriter;

namespace {

std::vector<float> fill(int n, float v)
{
    return std::vector<float>(n, v);
}

// Parameters and weights are built apart because a layer's weights can be added after its record
// is finished; main joins them in the file.
struct Seed
{
    std::string name;
    ParamWriter p;
    WeightWriter w;
};

// Input (blob 0) -> one layer (blob 1).
Seed single(const std::string& name, int type, ParamWriter& body)
{
    // Two layers and two blobs: the Input and the layer under test.
    Seed s{name, ParamWriter(2, 2), WeightWriter()};
    // Declares the input as 6 x 5 x 3, the size that fuzz_load feeds to a network it runs.
    s.p.layer(16, {}, {0}).i(0, 6).i(1, 5).i(2, 3).end();
    // The record stays open here, since the entries copied from body must come before its end
    // marker.
    s.p.layer(type, {0}, {1});
    // Skips the three 4-byte header words that body's constructor wrote. Without the offset they
    // would be read as parameter entries.
    s.p.bytes.insert(s.p.bytes.end(), body.bytes.begin() + 12, body.bytes.end());
    s.p.end();
    return s;
}

// Collects parameter entries only; the zero counts are dropped with the header in single.
ParamWriter body()
{
    return ParamWriter(0, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::vector<Seed> seeds;
    {
        ParamWriter b = body();
        // Entry 6 is the weight count: 4 outputs x 3 input channels x 9 kernel cells = 108, which
        // must match the floats written below, followed by 4 bias values.
        b.i(0, 4).i(1, 3).i(4, 1).i(5, 1).i(6, 4 * 3 * 9).i(9, 1);
        Seed s = single("conv3x3", 6, b);
        s.w.tagged(fill(108, 0.1f)).plain(fill(4, 0.f));
        seeds.push_back(s);
    }
    {
        ParamWriter b = body();
        // The -233 stands in a value's place here, after id 4, so it does not end the record as
        // the same word does where an id is expected. The 27 weights are 3 channels x 9 cells.
        b.i(0, 3).i(1, 3).i(3, 2).i(4, -233).i(6, 27).i(7, 3).i(9, 6).fa(10, {1.f / 6, 0.5f});
        Seed s = single("depthwise", 42, b);
        // 0x3c00 is 1.0 in half precision. An odd count of 27 also exercises the padding in fp16.
        s.w.fp16(std::vector<uint16_t>(27, 0x3c00));
        seeds.push_back(s);
    }
    {
        ParamWriter b = body();
        b.i(0, 2).i(1, 2).i(3, 2).i(5, 1).i(6, 2 * 3 * 4);
        Seed s = single("deconv", 8, b);
        s.w.tagged(fill(24, 0.5f)).plain(fill(2, 1.f));
        seeds.push_back(s);
    }
    {
        ParamWriter b = body();
        b.i(0, 0).i(1, 2).i(2, 2);
        seeds.push_back(single("pool", 21, b));
    }
    {
        ParamWriter b = body();
        b.i(0, 2).i(3, 10).i(4, 12);
        seeds.push_back(single("interp", 50, b));
    }
    {
        ParamWriter b = body();
        b.i(0, -1).i(1, 3);
        seeds.push_back(single("reshape", 27, b));
    }
    {
        ParamWriter b = body();
        b.i(0, 3);
        seeds.push_back(single("permute", 47, b));
    }
    {
        ParamWriter b = body();
        b.i(0, 1).i(1, 1);
        seeds.push_back(single("softmax", 32, b));
    }
    {
        ParamWriter b = body();
        b.i(0, 6);
        Seed s = single("layernorm", 76, b);
        s.w.plain(fill(6, 1.f)).plain(fill(6, 0.f));
        seeds.push_back(s);
    }
    {
        ParamWriter b = body();
        // Each of the 4 outputs sees the whole flattened input of 6 x 5 x 3 = 90 values, which
        // makes 360 weights.
        b.i(0, 4).i(1, 1).i(2, 4 * 90);
        Seed s = single("innerproduct", 15, b);
        std::vector<float> table(256, 0.25f);
        // One index byte per weight; index 3 picks 0.25 from the table.
        s.w.quantized(table, std::vector<unsigned char>(360, 3)).plain(fill(4, 0.f));
        seeds.push_back(s);
    }
    {
        ParamWriter b = body();
        b.i(0, 3).i(1, 0).ia(3, {1}).i(5, 1);
        seeds.push_back(single("reduction", 25, b));
    }
    {
        ParamWriter b = body();
        b.i(0, 2).i(1, 1).f(2, 0.5f);
        seeds.push_back(single("binaryop scalar", 40, b));
    }
    {
        // Two branches joined: Split, Sigmoid, BinaryOp mul, Concat with a MemoryData.
        Seed s{"graph", ParamWriter(6, 7), WeightWriter()};
        s.p.layer(16, {}, {0}).end();
        // Split copies blob 0 into blobs 1 and 2, one for the Sigmoid and one for the product.
        s.p.layer(33, {0}, {1, 2}).end();
        s.p.layer(30, {1}, {3}).end();
        s.p.layer(40, {3, 2}, {4}).i(0, 2).end();
        // The constant is 6 x 5 x 1, so its 30 floats match the width and height of the 6 x 5 x 3
        // product it is joined with.
        s.p.layer(19, {}, {5}).i(0, 6).i(1, 5).i(2, 1).end();
        s.p.layer(5, {4, 5}, {6}).i(0, 0).end();
        s.w.plain(fill(30, 2.f));
        seeds.push_back(s);
    }
    {
        Seed s{"matmul", ParamWriter(4, 4), WeightWriter()};
        s.p.layer(16, {}, {0}).end();
        // Reshapes the 90 input values to 15 rows of 6; the next layer's 4 x 6 = 24 weights fit
        // that width.
        s.p.layer(27, {0}, {1}).i(0, 6).i(1, 15).end();
        s.p.layer(74, {1}, {2}).i(5, 1).i(8, 4).i(9, 6).end();
        s.p.layer(67, {2}, {3}).f(0, 1.f / 6).f(1, 0.5f).end();
        s.w.tagged(fill(24, 0.1f));
        seeds.push_back(s);
    }
    for (size_t i = 0; i < seeds.size(); i++)
    {
        // Files are named by position, so inserting a seed renumbers those after it.
        std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return 1;
        // The weights follow the parameters with no length or gap between them, because fuzz_load
        // reads both from one reader.
        fwrite(seeds[i].p.bytes.data(), 1, seeds[i].p.bytes.size(), f);
        fwrite(seeds[i].w.bytes.data(), 1, seeds[i].w.bytes.size(), f);
        fclose(f);
    }
    return 0;
}
