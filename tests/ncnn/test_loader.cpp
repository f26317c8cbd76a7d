/*
 * Builds binary parameter and weight streams in memory with ParamWriter and WeightWriter, loads
 * them into a Net and checks either the computed output or that the load is refused. Parameters
 * come before weights in a stream and are read first, because they define the layers whose weights
 * follow. Most tests go through loadBoth, and those that need a complete network use smallParams,
 * smallWeights and runSmall. The rest feed damaged, cut or random bytes, or replace the reader
 * itself.
 */
#include <gtest/gtest.h>

#include <random>

#include "datareader.h"
#include "net.h"
#include "stream_builder.h"
#include "test_util.h"

using ncnn_test::ParamWriter;
using ncnn_test::WeightWriter;

namespace {

// These type numbers are written into the stream, so they must match the loader's numbering.
enum { kConvolution = 6, kInput = 16, kPooling = 21, kReLU = 26, kSplit = 33, kBinaryOp = 40 };

// Input -> Convolution 1x1 (2->2, bias) -> Split -> ReLU / BinaryOp(add), then max pooling.
std::vector<unsigned char> smallParams()
{
    // The header announces 6 layers and 7 blobs, so blob indexes run from 0 to 6. Both counts have
    // to follow any layer added or removed below.
    ParamWriter p(6, 7);
    p.layer(kInput, {}, {0}).i(0, 2).i(1, 2).i(2, 2).end();
    p.layer(kConvolution, {0}, {1}).i(0, 2).i(1, 1).i(5, 1).i(6, 4).end();
    // Blob 1 has two consumers, the ReLU and the addition. Split gives each of them its own index,
    // 2 and 3, so the blobs keep a single reader.
    p.layer(kSplit, {1}, {2, 3}).end();
    p.layer(kReLU, {2}, {4}).end();
    p.layer(kBinaryOp, {4, 3}, {5}).i(0, 0).end();
    p.layer(kPooling, {5}, {6}).i(0, 0).i(1, 2).i(2, 2).end();
    return p.bytes;
}

std::vector<unsigned char> smallWeights()
{
    WeightWriter w;
    // The order is the order of reading: first the 2x2 weights, one row per output channel, then
    // the two biases. Only the weights go through tagged, which marks how they are stored; the
    // bias is plain floats.
    w.tagged({1, -1, 0.5f, 2}).plain({0.f, -10.f});
    return w.bytes;
}

// Works on a copy, so the caller can still use the length of the first part to find where the
// weights begin.
std::vector<unsigned char> concat(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    std::vector<unsigned char> r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Loads param then model from one stream, as the engine does with its single reader.
void loadBoth(ncnn::Net& net, const std::vector<unsigned char>& bytes, int* rp, int* rm)
{
    const unsigned char* p = bytes.data();
    // One reader serves both loads, so the model continues at the byte where the parameters ended.
    // If the parameters fail, the model is not tried and *rm becomes -1, which lets callers check
    // rm alone.
    ncnn::DataReaderFromMemory dr(p, bytes.size());
    *rp = net.load_param_bin(dr);
    *rm = *rp == 0 ? net.load_model(dr) : -1;
}

// Feeds a 2x2x2 input and extracts the first output; returns the extract code.
int runSmall(ncnn::Net& net, std::vector<float>* out)
{
    // Damaged streams may load into a network without inputs or outputs, so the lists are checked
    // before their first element is used.
    if (net.input_indexes().empty() || net.output_indexes().empty())
        return -1;
    ncnn::Mat in = ncnn_test::makeMat({2, 2, 2}, {1, 2, 3, 4, 1, 1, 1, 1});
    ncnn::Extractor ex = net.create_extractor();
    if (ex.input(net.input_indexes()[0], in))
        return -1;
    ncnn::Mat m;
    int ret = ex.extract(net.output_indexes()[0], m);
    // The output is copied even when extract fails, so the returned code decides whether it means
    // anything. Callers that only want the code pass nullptr.
    if (out)
        *out = ncnn_test::values(m);
    return ret;
}

} // namespace

TEST(Loader, SmallNetworkComputes)
{
    ncnn::Net net;
    int rp, rm;
    loadBoth(net, concat(smallParams(), smallWeights()), &rp, &rm);
    ASSERT_EQ(rp, 0);
    ASSERT_EQ(rm, 0);
    // The output is the blob that no layer reads, here the pooling result 6.
    EXPECT_EQ(net.input_indexes(), std::vector<int>{0});
    EXPECT_EQ(net.output_indexes(), std::vector<int>{6});
    std::vector<float> out;
    ASSERT_EQ(runSmall(net, &out), 0);
    // conv: ch0 = x0 - x1, ch1 = 0.5 x0 + 2 x1 - 10; y = relu(conv) + conv; max over the 2x2 plane.
    // ch0 values 0,1,2,3 -> 2v -> max 6; ch1 values -7.5,-7,-6.5,-6 -> stays v -> max -6.
    EXPECT_EQ(out, (std::vector<float>{6.f, -6.f}));
}

TEST(Loader, InputIsNotModified)
{
    ParamWriter p(2, 2);
    // Neither layer has weights, so the parameter bytes are the whole stream and load_model must
    // succeed with nothing left to read.
    p.layer(kInput, {}, {0}).end();
    p.layer(kReLU, {0}, {1}).end();
    ncnn::Net net;
    int rp, rm;
    loadBoth(net, p.bytes, &rp, &rm);
    ASSERT_EQ(rp, 0);
    ASSERT_EQ(rm, 0);
    // A ReLU can write its result over its input, and a Mat shares its buffer when copied. The
    // negative values would turn to 0 in the caller's blob if the network worked on it directly.
    ncnn::Mat in = ncnn_test::makeMat({3}, {-1, 2, -3});
    ncnn::Extractor ex = net.create_extractor();
    ASSERT_EQ(ex.input(0, in), 0);
    ncnn::Mat out;
    ASSERT_EQ(ex.extract(1, out), 0);
    EXPECT_EQ(ncnn_test::values(out), (std::vector<float>{0, 2, 0}));
    EXPECT_EQ(ncnn_test::values(in), (std::vector<float>{-1, 2, -3}));
}

TEST(Loader, ExtractFailures)
{
    ncnn::Net net;
    int rp, rm;
    loadBoth(net, concat(smallParams(), smallWeights()), &rp, &rm);
    // Checking rm is enough, since loadBoth reports -1 there when the parameters fail.
    ASSERT_EQ(rm, 0);
    ncnn::Extractor ex = net.create_extractor();
    ncnn::Mat out;
    EXPECT_NE(ex.extract(6, out), 0) << "input never fed";
    // Valid blobs are 0 to 6, so -1 and 7 sit just outside the range on either side.
    EXPECT_NE(ex.extract(-1, out), 0);
    EXPECT_NE(ex.extract(7, out), 0);
    EXPECT_NE(ex.input(7, out), 0);
    // A 3-channel input does not match the 2-channel convolution weights.
    ASSERT_EQ(ex.input(0, ncnn_test::randomMat({2, 2, 3}, 1)), 0);
    EXPECT_NE(ex.extract(6, out), 0);

    // A network that was never loaded has no blobs, so even index 0 must be refused.
    ncnn::Net empty;
    ncnn::Extractor ex2 = empty.create_extractor();
    EXPECT_NE(ex2.extract(0, out), 0);
}

TEST(Loader, ModelWithoutParamFails)
{
    ncnn::Net net;
    // The weights are valid, so the failure comes from the network having no layers to receive
    // them.
    std::vector<unsigned char> w = smallWeights();
    const unsigned char* p = w.data();
    ncnn::DataReaderFromMemory dr(p, w.size());
    EXPECT_NE(net.load_model(dr), 0);
}

TEST(Loader, BaseDataReaderReadsNothing)
{
    // The base class delivers no bytes, so both loads have to treat a read that returns too little
    // as an error.
    ncnn::DataReader dr;
    ncnn::Net net;
    EXPECT_NE(net.load_param_bin(dr), 0);
    EXPECT_NE(net.load_model(dr), 0);
}

TEST(Loader, WeightStorageForms)
{
    // One 1x1 convolution 1->1 without bias; the weight in every storage form.
    auto params = [] {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        p.layer(kConvolution, {0}, {1}).i(0, 1).i(1, 1).i(6, 1).end();
        return p.bytes;
    };
    // Quantized weights are stored as indexes into a table of 256 floats. Only entry 7 is nonzero,
    // so the result -3 proves that the stored index was looked up.
    std::vector<float> table(256, 0.f);
    table[7] = -3.f;
    // The input is 1 and there is no bias, so the output equals the decoded weight. Half float
    // 0x0001 is the smallest denormal, 2^-24, or about 5.96e-8. The "short" row ends after one
    // word, before any weight value.
    struct Case
    {
        const char* name;
        WeightWriter w;
        float expect;
        bool ok;
    } cases[] = {
            {"fp32", WeightWriter().tagged({2.5f}), 2.5f, true},
            {"fp16", WeightWriter().fp16({0x3c00 /* 1.0 */}), 1.f, true},
            {"fp16 denormal", WeightWriter().fp16({0x0001}), 5.9604645e-08f, true},
            {"quantized", WeightWriter().quantized(table, {7}), -3.f, true},
            {"int8 unsupported", [] { WeightWriter w; w.word(0x000D4B38); w.word(1); return w; }(), 0.f, false},
            {"short", [] { WeightWriter w; w.word(0); return w; }(), 0.f, false},
    };
    for (Case& k : cases)
    {
        ncnn::Net net;
        int rp, rm;
        loadBoth(net, concat(params(), k.w.bytes), &rp, &rm);
        ASSERT_EQ(rp, 0) << k.name;
        // The parameters are the same in each row and must load, so a rejected storage form shows
        // up only in rm.
        EXPECT_EQ(rm == 0, k.ok) << k.name;
        if (!k.ok)
            continue;
        ncnn::Extractor ex = net.create_extractor();
        ex.input(0, ncnn_test::makeMat({1, 1, 1}, {1.f}));
        ncnn::Mat out;
        ASSERT_EQ(ex.extract(1, out), 0) << k.name;
        // The expected weights are exact in float and multiplying by 1 keeps them so, which allows
        // an exact comparison.
        EXPECT_EQ(ncnn_test::values(out)[0], k.expect) << k.name;
    }
}

// Each stream breaks the format or the graph and must be refused while the parameters are read,
// before any weights are needed.
TEST(Loader, MalformedParamsRejected)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    // Copies the bytes into the table, so each writer can live in its own small block.
    auto add = [&](const char* name, const ParamWriter& p) { cases.push_back({name, p.bytes}); };
    {
        ParamWriter p(1, 1);
        // The stream starts with the magic number, and changing one bit of it is enough for a
        // refusal.
        p.bytes[0] ^= 1;
        p.layer(kInput, {}, {0}).end();
        add("bad magic", p);
    }
    add("zero layers", ParamWriter(0, 1));
    add("negative blobs", ParamWriter(1, -5));
    {
        ParamWriter p(1, 1);
        p.layer(999, {}, {0}).end();
        add("unknown type", p);
    }
    {
        ParamWriter p(1, 1);
        // This is the number of the Input layer with bit 256 added, which marks a custom layer in
        // ncnn.
        p.layer(256 | 16, {}, {0}).end();
        add("custom layer", p);
    }
    {
        ParamWriter p(1, 1);
        p.layer(34, {}, {0}).end();
        add("type not implemented", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        // With two blobs declared the highest valid index is 1.
        p.layer(kReLU, {0}, {5}).end();
        add("top index out of range", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        p.layer(kReLU, {-1}, {1}).end();
        add("negative bottom", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        p.layer(kReLU, {0}, {0}).end();
        add("layer reads its own top", p);
    }
    {
        ParamWriter p(3, 2);
        // Blobs 0 and 1 each depend on the other, so no order of running the two ReLU layers could
        // start.
        p.layer(kReLU, {1}, {0}).end();
        p.layer(kReLU, {0}, {1}).end();
        p.layer(kInput, {}, {1}).end();
        add("cycle", p);
    }
    {
        ParamWriter p(2, 1);
        p.layer(kInput, {}, {0}).end();
        p.layer(kInput, {}, {0}).end();
        add("two producers", p);
    }
    {
        ParamWriter p(2, 3);
        p.layer(kInput, {}, {0}).end();
        p.layer(kReLU, {0, 0}, {1}).end();
        add("one-blob layer with two bottoms", p);
    }
    {
        // One blob is in use but 1000 are declared. The count must be checked against the layers
        // and not simply be used as a size.
        ParamWriter p(1, 1000);
        p.layer(kInput, {}, {0}).end();
        add("blob count beyond references", p);
    }
    {
        ParamWriter p(1, 1);
        // Parameter ids run from 0 to 31, so 32 is the first one past the end.
        p.layer(kInput, {}, {0}).i(32, 1).end();
        add("param id 32", p);
    }
    {
        ParamWriter p(1, 1);
        // end() is left out so that raw words can follow. The next word opens an array for id 0
        // and the one after it is the length, with no elements behind it.
        p.layer(kInput, {}, {0});
        p.word(-23300);
        p.word(0x7fffffff);
        add("huge array", p);
    }
    {
        ParamWriter p(1, 1);
        p.layer(kInput, {}, {0});
        p.word(-23400);
        p.word(256);
        add("long string", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        // Two outputs and a 3x3 kernel need a multiple of 18 weights, and 17 gives no whole number
        // of input channels.
        p.layer(kConvolution, {0}, {1}).i(0, 2).i(1, 3).i(6, 17).end();
        add("weight size not a multiple of the taps", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        // Activation 2 takes its slope from parameter 10, which is absent here.
        p.layer(kConvolution, {0}, {1}).i(0, 1).i(1, 1).i(6, 1).i(9, 2).end();
        add("leaky relu without slope", p);
    }
    {
        ParamWriter p(2, 2);
        p.layer(kInput, {}, {0}).end();
        // The scalar form makes the single input valid, so only the operator number is wrong, one
        // past the highest used in the layer tests.
        p.layer(kBinaryOp, {0}, {1}).i(0, 19).i(1, 1).end();
        add("unknown binary op", p);
    }
    for (const Case& k : cases)
    {
        ncnn::Net net;
        const unsigned char* p = k.bytes.data();
        ncnn::DataReaderFromMemory dr(p, k.bytes.size());
        EXPECT_NE(net.load_param_bin(dr), 0) << k.name;
        // A failed load must also leave no layers behind, so a half-built network cannot be run.
        EXPECT_TRUE(net.layers().empty()) << k.name;
    }
}

TEST(Loader, HugeWeightSizeFailsWithoutAllocating)
{
    ParamWriter p(2, 2);
    p.layer(kInput, {}, {0}).end();
    // With a 1x1 kernel and one output any positive count divides evenly, so the parameters pass.
    // The model then asks for about 8 GiB of floats from a stream that holds three, and that is
    // where it must fail.
    p.layer(kConvolution, {0}, {1}).i(0, 1).i(1, 1).i(6, 0x7fffffff).end();
    WeightWriter w;
    w.tagged({1, 2, 3});
    ncnn::Net net;
    int rp, rm;
    loadBoth(net, concat(p.bytes, w.bytes), &rp, &rm);
    EXPECT_EQ(rp, 0);
    EXPECT_NE(rm, 0);
}

TEST(Loader, EveryTruncationFailsCleanly)
{
    std::vector<unsigned char> params = smallParams();
    std::vector<unsigned char> all = concat(params, smallWeights());
    // The full length is left out, since that stream loads.
    for (size_t n = 0; n < all.size(); n++)
    {
        std::vector<unsigned char> cut(all.begin(), all.begin() + n);
        ncnn::Net net;
        int rp, rm;
        loadBoth(net, cut, &rp, &rm);
        EXPECT_TRUE(rp != 0 || rm != 0) << "cut at " << n;
        // The parameters load exactly when the cut leaves all of their bytes, so an incomplete
        // parameter part is never accepted and the weights are not needed for it.
        EXPECT_EQ(rp == 0, n >= params.size()) << "cut at " << n;
        EXPECT_NE(runSmall(net, nullptr), 0) << "cut at " << n;
    }
}

TEST(Loader, FlippedBytesNeverCrash)
{
    std::vector<unsigned char> all = concat(smallParams(), smallWeights());
    // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    // Counts only the single-bit flips that load; the random replacements further down do not add
    // to it.
    int loaded = 0;
    for (size_t i = 0; i < all.size(); i++)
    {
        for (int bit = 0; bit < 8; bit++)
        {
            std::vector<unsigned char> bad = all;
            bad[i] ^= (unsigned char)(1u << bit);
            ncnn::Net net;
            int rp, rm;
            loadBoth(net, bad, &rp, &rm);
            if (rp == 0 && rm == 0)
            {
                loaded++;
                std::vector<float> out;
                // The result is ignored because a changed weight can produce any number. What
                // matters is that running the network returns.
                runSmall(net, &out);
            }
        }
        std::vector<unsigned char> bad = all;
        bad[i] = (unsigned char)rng();
        ncnn::Net net;
        int rp, rm;
        loadBoth(net, bad, &rp, &rm);
        if (rp == 0 && rm == 0)
            runSmall(net, nullptr);
    }
    // Flips inside weight values still load; the structure check must not reject everything.
    EXPECT_GT(loaded, 0);
}

TEST(Loader, RandomBytesRejected)
{
    std::mt19937 rng(99);
    for (int iter = 0; iter < 2000; iter++)
    {
        std::vector<unsigned char> bytes(rng() % 200);
        for (unsigned char& b : bytes)
            b = (unsigned char)rng();
        // Every second stream of at least four bytes gets the valid magic number. Without it
        // nearly all random streams would stop at the first check and never reach the layer
        // parsing.
        if (iter % 2 && bytes.size() >= 4)
        {
            int32_t magic = 7767517;
            memcpy(bytes.data(), &magic, 4);
        }
        ncnn::Net net;
        int rp, rm;
        loadBoth(net, bytes, &rp, &rm);
        if (rp == 0 && rm == 0)
            runSmall(net, nullptr);
    }
}

TEST(Loader, MemoryFormsReportConsumedBytes)
{
    std::vector<unsigned char> params = smallParams();
    std::vector<unsigned char> weights = smallWeights();
    ncnn::Net net;
    // These overloads take a bare pointer and return the number of bytes used instead of 0. They
    // get no length, so the buffers have to be complete.
    EXPECT_EQ(net.load_param(params.data()), (int)params.size());
    EXPECT_EQ(net.load_model(weights.data()), (int)weights.size());
    std::vector<float> out;
    ASSERT_EQ(runSmall(net, &out), 0);
    EXPECT_EQ(out, (std::vector<float>{6.f, -6.f}));
}

namespace {

// A reader in the style of the engine's model reader: derives from DataReader, overrides only
// read(), hands out at most a few bytes per call and transforms every byte.
class TrickleReader : public ncnn::DataReader
{
public:
    // Keeps its own copy of the bytes, so the vector passed in does not have to outlive the
    // reader.
    TrickleReader(const std::vector<unsigned char>& scrambled, unsigned char key) : data(scrambled), key(key) {}
    size_t read(void* buf, size_t size) const override
    {
        size_t n = size < 3 ? size : 3;
        // pos never exceeds the size, so the subtraction cannot wrap. At the end n becomes 0,
        // which tells the loader that the data has run out.
        if (n > data.size() - pos)
            n = data.size() - pos;
        for (size_t i = 0; i < n; i++)
            ((unsigned char*)buf)[i] = data[pos + i] ^ key;
        pos += n;
        return n;
    }

private:
    std::vector<unsigned char> data;
    unsigned char key;
    // read() is const in the base class, yet the position has to move on with each call.
    mutable size_t pos = 0;
};

} // namespace

TEST(Loader, DerivedReaderWithShortReads)
{
    std::vector<unsigned char> all = concat(smallParams(), smallWeights());
    for (unsigned char& b : all)
        b ^= 0x5a;
    // XOR with the same key restores the bytes. A four-byte word takes at least two calls at three
    // bytes each, so the load succeeds only if short reads are continued. The position also
    // carries over from the parameters to the model.
    TrickleReader dr(all, 0x5a);
    ncnn::Net net;
    ASSERT_EQ(net.load_param_bin(dr), 0);
    ASSERT_EQ(net.load_model(dr), 0);
    std::vector<float> out;
    ASSERT_EQ(runSmall(net, &out), 0);
    EXPECT_EQ(out, (std::vector<float>{6.f, -6.f}));
}

TEST(Loader, MemoryDataWithOverflowingShapeFails)
{
    // Found by the fuzzer: w*h*d*c overflowed 64 bits.
    ParamWriter p(1, 1);
    // The first three extents multiply to 2^90, which is 0 in 64-bit arithmetic and stays 0 after
    // the last factor. A plain size check would see an empty blob, so the overflow itself has to
    // be detected when the model is loaded.
    p.layer(19, {}, {0}).i(0, 1 << 30).i(1, 1 << 30).i(11, 1 << 30).i(2, 16777217).end();
    WeightWriter w;
    w.plain({1, 2, 3, 4});
    ncnn::Net net;
    int rp, rm;
    loadBoth(net, concat(p.bytes, w.bytes), &rp, &rm);
    EXPECT_EQ(rp, 0);
    EXPECT_NE(rm, 0);
}
