/*
 * Checks ncnn::Mat directly: padding and alignment, buffer sharing, reshape, and conversion from
 * and to pixel bytes. Small matrices are mostly built with makeMat from dense values, changed
 * through the Mat API and read back with values, which leaves the channel padding out. Extents run
 * innermost first (w, h, c), and a refused size or argument shows up as an empty Mat.
 */
#include <gtest/gtest.h>

#include "mat.h"
#include "test_util.h"

using ncnn::Mat;
using ncnn_test::makeMat;
using ncnn_test::values;

TEST(Mat, ChannelsStartAligned)
{
    // cstep counts floats from one channel to the next: w * h rounded up to a multiple of 4, so
    // that each channel starts on a 16-byte boundary. 5x3 is 15 floats or 60 bytes, which pads to
    // 64 bytes and gives cstep 16.
    struct Case
    {
        int w, h, c;
        size_t cstep;
    } cases[] = {{1, 1, 3, 4}, {3, 1, 2, 4}, {4, 1, 2, 4}, {5, 3, 2, 16}, {7, 9, 1, 64}, {8, 8, 5, 64}};
    for (const Case& k : cases)
    {
        Mat m(k.w, k.h, k.c);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.cstep, k.cstep) << k.w << "x" << k.h;
        EXPECT_EQ(m.total(), k.cstep * k.c);
        EXPECT_EQ((size_t)m.channel(1).data % 16, 0u);
        EXPECT_EQ(m.channel(0).dims, 2);
    }
}

TEST(Mat, ShallowCopySharesAndCloneDetaches)
{
    Mat a = makeMat({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    Mat b = a;
    EXPECT_EQ(a.data, b.data);
    // a and b share one buffer and count as two; the clone below must leave this count alone, so
    // that releasing b brings it to 1.
    EXPECT_EQ(*a.refcount, 2);
    Mat c = a.clone();
    EXPECT_NE(c.data, a.data);
    ((float*)c.data)[0] = 42.f;
    EXPECT_EQ(values(a)[0], 1.f);
    EXPECT_EQ(values(c), (std::vector<float>{42, 2, 3, 4, 5, 6, 7, 8}));
    b.release();
    EXPECT_EQ(*a.refcount, 1);
}

TEST(Mat, HostileSizesGiveEmpty)
{
    int sizes[][3] = {{0, 1, 1}, {-1, 5, 5}, {1 << 30, 1 << 30, 1}, {65536, 65536, 65536}, {2147483647, 2, 1}};
    for (auto& s : sizes)
    {
        Mat m(s[0], s[1], s[2]);
        EXPECT_TRUE(m.empty()) << s[0] << "," << s[1] << "," << s[2];
    }
}

TEST(Mat, ReshapeKeepsDenseOrder)
{
    Mat a = makeMat({3, 1, 2}, {1, 2, 3, 4, 5, 6}); // padded channels
    // Each channel of 3 floats occupies 4, so flattening has to copy the channels together;
    // reusing the buffer would show padding as the fourth value.
    Mat flat = a.reshape(6);
    EXPECT_EQ(flat.dims, 1);
    EXPECT_EQ(values(flat), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    Mat back = flat.reshape(2, 1, 3);
    EXPECT_EQ(back.dims, 3);
    EXPECT_EQ(back.c, 3);
    EXPECT_EQ(values(back), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(back.channel(1).row(0)[1], 4.f);
    EXPECT_TRUE(a.reshape(7).empty());
    Mat two = flat.reshape(3, 2);
    EXPECT_EQ(two.row(1)[0], 4.f);
    EXPECT_EQ(two.data, flat.data); // no padding involved: shared
}

TEST(Mat, FromPixelsRgbKeepsByteOrder)
{
    const unsigned char px[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    Mat m = Mat::from_pixels(px, Mat::PIXEL_RGB, 2, 2);
    ASSERT_EQ(m.dims, 3);
    ASSERT_EQ(m.c, 3);
    EXPECT_EQ(values(m), (std::vector<float>{10, 40, 70, 100, 20, 50, 80, 110, 30, 60, 90, 120}));
}

TEST(Mat, FromPixelsHonoursStride)
{
    const unsigned char px[] = {1, 2, 3, 9, 9, 4, 5, 6, 9, 9};
    // Rows start 5 bytes apart although 3 are used, so the 9s must be skipped. {1, 2, 3} and {4,
    // 5, 6} swap to {3, 2, 1} and {6, 5, 4}, then land plane by plane.
    Mat m = Mat::from_pixels(px, Mat::PIXEL_BGR2RGB, 1, 2, 5);
    EXPECT_EQ(values(m), (std::vector<float>{3, 6, 2, 5, 1, 4}));
}

TEST(Mat, FromPixelsGrayTruncates)
{
    // Truncation happens once, on the weighted sum: the pure primaries give 76 + 149 + 28 = 253,
    // yet white still gives 255.
    struct Case
    {
        unsigned char r, g, b;
        float gray;
    } cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 28}, {1, 1, 1, 1},
            {100, 150, 200, 140}};
    for (const Case& k : cases)
    {
        unsigned char px[3] = {k.r, k.g, k.b};
        Mat m = Mat::from_pixels(px, Mat::PIXEL_RGB2GRAY, 1, 1);
        ASSERT_EQ(m.c, 1);
        EXPECT_EQ(values(m)[0], k.gray) << (int)k.r << "," << (int)k.g << "," << (int)k.b;
        // BGR source: the same integers on the swapped bytes.
        unsigned char bgr[3] = {k.b, k.g, k.r};
        EXPECT_EQ(values(Mat::from_pixels(bgr, Mat::PIXEL_BGR2GRAY, 1, 1))[0], k.gray);
    }
}

TEST(Mat, FromPixelsRejectsBadArguments)
{
    unsigned char px[12] = {};
    EXPECT_TRUE(Mat::from_pixels(nullptr, Mat::PIXEL_RGB, 2, 2).empty());
    EXPECT_TRUE(Mat::from_pixels(px, Mat::PIXEL_RGB, 0, 2).empty());
    EXPECT_TRUE(Mat::from_pixels(px, 99, 2, 2).empty());
    // Two RGB pixels need 6 bytes, so a stride of 5 would make the rows overlap.
    EXPECT_TRUE(Mat::from_pixels(px, Mat::PIXEL_RGB, 2, 2, 5).empty());
}

TEST(Mat, SubstractMeanNormalize)
{
    const float mean[2] = {1.f, 10.f};
    const float norm[2] = {2.f, 0.5f};
    struct Case
    {
        const float* mean;
        const float* norm;
        // The mean is subtracted before the norm multiplies, (3 - 1) * 2 = 4, written here
        // expanded as 2 * 3 - 2. A null pointer skips its step.
        std::vector<float> expect;
    } cases[] = {
            {mean, norm, {2 * 3 - 2, 2 * 5 - 2, 0.5f * 20 - 5, 0.5f * 30 - 5}},
            {mean, nullptr, {2, 4, 10, 20}},
            {nullptr, norm, {6, 10, 10, 15}},
            {nullptr, nullptr, {3, 5, 20, 30}},
    };
    for (const Case& k : cases)
    {
        Mat m = makeMat({2, 1, 2}, {3, 5, 20, 30});
        m.substract_mean_normalize(k.mean, k.norm);
        EXPECT_EQ(values(m), k.expect);
    }
}

TEST(Mat, ToPixelsRoundTrip)
{
    const unsigned char px[] = {0, 1, 2, 253, 254, 255};
    Mat m = Mat::from_pixels(px, Mat::PIXEL_RGB, 2, 1);
    unsigned char out[6] = {};
    m.to_pixels(out, Mat::PIXEL_RGB);
    EXPECT_EQ(memcmp(out, px, 6), 0);
}

TEST(Mat, ReshapeRejectsWrappingExtents)
{
    // 65536^4 wraps a 64-bit product to 0; once let a reshape pass with bogus extents.
    Mat a(4);
    EXPECT_TRUE(a.reshape(65536, 65536, 65536, 65536).empty());
    EXPECT_TRUE(a.reshape(2, 2, 1, -1).empty());
    EXPECT_FALSE(a.reshape(2, 1, 1, 2).empty());
}
