/*
 * Loads small hand-written graphs from memory and checks how Net and Extractor run them.
 * ParamWriter and WeightWriter produce the bytes, load feeds them to a Net, and an Extractor then
 * takes input blobs and computes requested blobs on demand. The tests cover blob bookkeeping,
 * reuse of computed blobs, feeding inner blobs, separate extractors, clearing and reloading, and a
 * load that fails.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "datareader.h"
#include "net.h"
#include "stream_builder.h"
#include "test_util.h"

using ncnn_test::makeMat;
using ncnn_test::ParamWriter;
using ncnn_test::values;
using ncnn_test::WeightWriter;

namespace {

enum { kInput = 16, kMemoryData = 19, kReLU = 26, kSigmoid = 30, kSlice = 31, kSplit = 33, kBinaryOp = 40 };

// Joins both byte streams so that one reader serves both calls. The order matters: load_param_bin
// has to consume exactly its own bytes for load_model to start at the first weight. The buffer
// dies on return, so a loaded net must not point into it.
int load(ncnn::Net& net, const ParamWriter& p, const WeightWriter& w)
{
    std::vector<unsigned char> all = p.bytes;
    all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    const unsigned char* cur = all.data();
    ncnn::DataReaderFromMemory dr(cur, all.size());
    int rp = net.load_param_bin(dr);
    return rp ? rp : net.load_model(dr);
}

// Input(0) -> Split(1,2); ReLU(1->3); Sigmoid(2->4); MemoryData(5); BinaryOp add(3,5->6);
// Slice(4 -> 7, 8). Outputs: 6, 7, 8.
ParamWriter graph()
{
    // 7 layers and 9 blobs; both counts must follow any change to the graph. MemoryData's width of
    // 4 must match the four floats of graphWeights, and the slice sizes {1, -233} mean one element
    // and then the rest.
    ParamWriter p(7, 9);
    p.layer(kInput, {}, {0}).end();
    p.layer(kSplit, {0}, {1, 2}).end();
    p.layer(kReLU, {1}, {3}).end();
    p.layer(kSigmoid, {2}, {4}).end();
    p.layer(kMemoryData, {}, {5}).i(0, 4).end();
    p.layer(kBinaryOp, {3, 5}, {6}).i(0, 0).end();
    p.layer(kSlice, {4}, {7, 8}).ia(0, {1, -233}).end();
    return p;
}

WeightWriter graphWeights()
{
    WeightWriter w;
    w.plain({10, 20, 30, 40});
    return w;
}

float sig(float x)
{
    return 1.f / (1.f + std::exp(-x));
}

} // namespace

TEST(Net, GraphOutputsAndIndexes)
{
    ncnn::Net net;
    ASSERT_EQ(load(net, graph(), graphWeights()), 0);
    EXPECT_EQ(net.input_indexes(), std::vector<int>{0});
    EXPECT_EQ(net.output_indexes(), (std::vector<int>{6, 7, 8}));
    ASSERT_EQ(net.blobs().size(), 9u);
    // Producer and consumer are layer positions: blob 3 is written by layer 2, the ReLU, and read
    // by layer 5, the BinaryOp.
    EXPECT_EQ(net.blobs()[3].producer, 2);
    EXPECT_EQ(net.blobs()[3].consumer, 5);

    for (bool light : {true, false})
    {
        ncnn::Extractor ex = net.create_extractor();
        ex.set_light_mode(light);
        ASSERT_EQ(ex.input(0, makeMat({4}, {-1, 2, -3, 4})), 0);
        ncnn::Mat sum, head, tail, again;
        ASSERT_EQ(ex.extract(6, sum), 0);
        // ReLU turns the input into {0, 2, 0, 4} before the constants {10, 20, 30, 40} are added.
        EXPECT_EQ(values(sum), (std::vector<float>{10, 22, 30, 44}));
        ASSERT_EQ(ex.extract(7, head), 0);
        ASSERT_EQ(ex.extract(8, tail), 0);
        EXPECT_FLOAT_EQ(values(head)[0], sig(-1));
        ASSERT_EQ(values(tail).size(), 3u);
        EXPECT_FLOAT_EQ(values(tail)[2], sig(4));
        ASSERT_EQ(ex.extract(6, again), 0);
        EXPECT_EQ(again.data, sum.data) << "a computed blob is kept";
    }
}

TEST(Net, FeedingAnInnerBlobSkipsItsProducers)
{
    ncnn::Net net;
    ASSERT_EQ(load(net, graph(), graphWeights()), 0);
    ncnn::Extractor ex = net.create_extractor();
    // The input is never fed: ReLU's output is given directly.
    ASSERT_EQ(ex.input(3, makeMat({4}, {1, 1, 1, 1})), 0);
    ncnn::Mat sum, head;
    ASSERT_EQ(ex.extract(6, sum), 0);
    EXPECT_EQ(values(sum), (std::vector<float>{11, 21, 31, 41}));
    EXPECT_NE(ex.extract(7, head), 0) << "that branch still needs the input";
}

TEST(Net, BlobReadTwiceWithoutSplit)
{
    // Blob 1 is read by both ReLU and the BinaryOp; only the last reader is its consumer.
    ParamWriter p(4, 4);
    p.layer(kInput, {}, {0}).end();
    p.layer(kSigmoid, {0}, {1}).end();
    p.layer(kReLU, {1}, {2}).end();
    p.layer(kBinaryOp, {1, 2}, {3}).i(0, 2).end();
    ncnn::Net net;
    ASSERT_EQ(load(net, p, WeightWriter()), 0);
    EXPECT_EQ(net.output_indexes(), std::vector<int>{3});
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, makeMat({2}, {0, 2}));
    ncnn::Mat out;
    ASSERT_EQ(ex.extract(3, out), 0);
    // sig(0) is 0.5, which ReLU passes unchanged, so the product is 0.25. Blob 1 must therefore
    // still be available after ReLU has read it.
    EXPECT_FLOAT_EQ(values(out)[0], 0.25f);
    EXPECT_FLOAT_EQ(values(out)[1], sig(2) * sig(2));
}

TEST(Net, ExtractorsAreIndependent)
{
    ncnn::Net net;
    ASSERT_EQ(load(net, graph(), graphWeights()), 0);
    ncnn::Extractor a = net.create_extractor();
    ncnn::Extractor b = net.create_extractor();
    // Both inputs are set before either extraction, so blobs shared between the extractors would
    // show up as equal results.
    a.input(0, makeMat({4}, {1, 1, 1, 1}));
    b.input(0, makeMat({4}, {2, 2, 2, 2}));
    ncnn::Mat ra, rb;
    ASSERT_EQ(a.extract(6, ra), 0);
    ASSERT_EQ(b.extract(6, rb), 0);
    EXPECT_EQ(values(ra), (std::vector<float>{11, 21, 31, 41}));
    EXPECT_EQ(values(rb), (std::vector<float>{12, 22, 32, 42}));
}

TEST(Net, ClearEmptiesAndReloadWorks)
{
    ncnn::Net net;
    ASSERT_EQ(load(net, graph(), graphWeights()), 0);
    net.clear();
    EXPECT_TRUE(net.layers().empty());
    EXPECT_TRUE(net.output_indexes().empty());
    ncnn::Mat out;
    ncnn::Extractor ex = net.create_extractor();
    EXPECT_NE(ex.extract(0, out), 0);
    ASSERT_EQ(load(net, graph(), graphWeights()), 0);
    EXPECT_EQ(net.output_indexes().size(), 3u);
}

TEST(Net, ShortWeightsFailAndBlockExtraction)
{
    ncnn::Net net;
    WeightWriter w;
    // Two floats where MemoryData needs four: the graph itself parses and the weights then fail,
    // so the net is left with layers that extraction must refuse to run.
    w.plain({1, 2});
    EXPECT_NE(load(net, graph(), w), 0);
    ncnn::Extractor ex = net.create_extractor();
    ex.input(0, makeMat({4}, {1, 1, 1, 1}));
    ncnn::Mat out;
    EXPECT_NE(ex.extract(6, out), 0);
}
