/*
 * Turns stored weights into fp32 tensors, whatever storage each blob uses. The shaped load
 * overloads check the element count, ask the virtual flat load for that many values and reshape
 * the result. The stream-backed source picks a decoder from the tag and gathers the raw bytes
 * before it allocates the tensor; the array-backed source hands out tensors prepared by the
 * caller. Both keep a position that moves with the calls, so layers must ask for their weights in
 * stored order.
 */
#include "modelbin.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "datareader.h"

namespace ncnn {

namespace {

const uint32_t kTagFp32 = 0x00000000;
const uint32_t kTagFp16 = 0x01306B47;
const uint32_t kTagInt8 = 0x000D4B38;
const uint32_t kTagFp32Scaled = 0x0002C056;
const int kQuantTableSize = 256;
// Bytes are pulled in chunks so that a size taken from hostile parameters allocates only as
// much as the stream actually delivers.
const size_t kReadChunkBytes = (size_t)1 << 20;

// Grows out by at most 1 MiB per pass: 2.5 MiB arrives as 1, 1 and 0.5 MiB. Zero bytes succeed at
// once with out empty. After a failure out holds a partial result and must not be used.
bool readAll(const DataReader& dr, size_t bytes, std::vector<unsigned char>& out)
{
    out.clear();
    while (out.size() < bytes)
    {
        size_t n = bytes - out.size();
        if (n > kReadChunkBytes)
            n = kReadChunkBytes;
        size_t at = out.size();
        out.resize(at + n);
        if (!read_exact(dr, &out[at], n))
            return false;
    }
    return true;
}

// Packed fp16 values and table indexes are padded to whole words in the stream: 6 bytes occupy 8,
// and 8 stay 8. The padding has to be read too, or the next blob would start at the wrong place.
size_t align4(size_t n)
{
    return (n + 3) / 4 * 4;
}

} // namespace

float float16_to_float32(unsigned short value)
{
    uint32_t sign = (value & 0x8000u) << 16;
    uint32_t exponent = (value >> 10) & 0x1f;
    uint32_t mantissa = value & 0x3ffu;
    uint32_t bits;
    if (exponent == 0)
    {
        if (mantissa == 0)
            bits = sign;
        else
        {
            // Denormal half: normalise into a float.
            int e = -1;
            // Mantissa 1 takes ten shifts, which leaves e at 9 and gives a float exponent field of
            // 103, that is 2^-24.
            do
            {
                e++;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | ((uint32_t)(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    }
    else if (exponent == 0x1f)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

unsigned short float32_to_float16(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000u;
    int exponent = (int)((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    if (((bits >> 23) & 0xff) == 0xff)
        return (unsigned short)(sign | 0x7c00u | (mantissa ? 0x200u : 0));
    if (exponent >= 0x1f)
        return (unsigned short)(sign | 0x7c00u);
    if (exponent <= 0)
    {
        // Below 2^-25 a value is less than half the smallest half denormal, 2^-24, so it rounds to
        // a signed zero.
        if (exponent < -10)
            return (unsigned short)sign;
        // Makes the implicit leading one explicit, since denormals have none. For 2^-15 the
        // exponent is 0, the shift is 14 and 0x800000 becomes 0x200.
        mantissa |= 0x800000u;
        int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        uint32_t rest = mantissa & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1)))
            half++;
        return (unsigned short)(sign | half);
    }
    uint32_t half = sign | ((uint32_t)exponent << 10) | (mantissa >> 13);
    uint32_t rest = mantissa & 0x1fffu;
    // Rounds to nearest, ties to even. A carry out of the mantissa moves into the exponent and is
    // still correct: 65520 starts as 0x7bff, is a tie on an odd value and becomes 0x7c00,
    // infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
        half++;
    return (unsigned short)half;
}

ModelBin::ModelBin() {}
ModelBin::~ModelBin() {}

namespace {

// The product of positive extents, or -1 when one is not positive or it exceeds INT32_MAX.
int checkedCount(const int* ext, int n)
{
    int64_t total = 1;
    for (int i = 0; i < n; i++)
    {
        if (ext[i] <= 0)
            return -1;
        // Both factors are below 2^31, so the 64-bit product cannot overflow before it is
        // compared.
        total *= ext[i];
        if (total > INT32_MAX)
            return -1;
    }
    return (int)total;
}

} // namespace

Mat ModelBin::load(int w, int h, int type) const
{
    const int ext[] = {w, h};
    int n = checkedCount(ext, 2);
    if (n < 0)
        return Mat();
    Mat m = load(n, type);
    return m.empty() ? m : m.reshape(w, h);
}

Mat ModelBin::load(int w, int h, int c, int type) const
{
    const int ext[] = {w, h, c};
    int n = checkedCount(ext, 3);
    if (n < 0)
        return Mat();
    Mat m = load(n, type);
    return m.empty() ? m : m.reshape(w, h, c);
}

Mat ModelBin::load(int w, int h, int d, int c, int type) const
{
    const int ext[] = {w, h, d, c};
    int n = checkedCount(ext, 4);
    if (n < 0)
        return Mat();
    Mat m = load(n, type);
    return m.empty() ? m : m.reshape(w, h, d, c);
}

// Keeps a reference, so the reader must outlive this object.
ModelBinFromDataReader::ModelBinFromDataReader(const DataReader& _dr) : dr(_dr) {}

Mat ModelBinFromDataReader::load(int w, int type) const
{
    if (w <= 0 || (type != 0 && type != 1))
        return Mat();
    size_t n = (size_t)w;
    std::vector<unsigned char> bytes;
    Mat m;

    // Type 1 carries no tag and leaves this default in place, which selects the raw fp32 path.
    uint32_t tag = kTagFp32;
    if (type == 0 && !read_exact(dr, &tag, 4))
        return Mat();

    if (tag == kTagFp32 || tag == kTagFp32Scaled)
    {
        if (!readAll(dr, n * 4, bytes))
            return Mat();
        m.create(w);
        if (m.empty())
            return m;
        memcpy(m.data, bytes.data(), n * 4);
        return m;
    }
    if (tag == kTagFp16)
    {
        if (!readAll(dr, align4(n * 2), bytes))
            return Mat();
        m.create(w);
        if (m.empty())
            return m;
        float* p = (float*)m.data;
        for (size_t i = 0; i < n; i++)
        {
            unsigned short hv;
            memcpy(&hv, &bytes[i * 2], 2);
            p[i] = float16_to_float32(hv);
        }
        return m;
    }
    if (tag == kTagInt8)
    {
        // int8 weights need int8 layers, which this fp32 runtime does not have.
        return Mat();
    }
    // Any other tag value lands here: 256 floats, then one byte per weight that selects an entry.
    // A byte cannot exceed 255, so the lookup stays inside the table.
    float table[kQuantTableSize];
    if (!read_exact(dr, table, sizeof(table)))
        return Mat();
    if (!readAll(dr, align4(n), bytes))
        return Mat();
    m.create(w);
    if (m.empty())
        return m;
    float* p = (float*)m.data;
    for (size_t i = 0; i < n; i++)
        p[i] = table[bytes[i]];
    return m;
}

ModelBinFromMatArray::ModelBinFromMatArray(const Mat* _weights) : weights(_weights) {}

Mat ModelBinFromMatArray::load(int w, int) const
{
    if (!weights)
        return Mat();
    // The position advances even when the blob is then refused. The array has no length, so it
    // must hold an entry for each call.
    Mat m = *weights++;
    if (m.empty() || (int64_t)m.w * m.h * m.d * m.c != w)
        return Mat();
    return m.reshape(w);
}

} // namespace ncnn
