// Builds ncnn binary parameter streams and weight streams in memory for tests and the fuzzer.
#ifndef TESTS_NCNN_STREAM_BUILDER_H
#define TESTS_NCNN_STREAM_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace ncnn_test {

// Appends values in the machine's own byte order and inserts no alignment; the writers add padding
// where the format needs it.
class ByteStream
{
public:
    void word(int32_t v)
    {
        unsigned char b[4];
        memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void fword(float f)
    {
        int32_t v;
        // Copies the bit pattern. A conversion would turn 0.5 into 0.
        memcpy(&v, &f, 4);
        word(v);
    }
    void raw(const void* p, size_t n)
    {
        const unsigned char* b = (const unsigned char*)p;
        bytes.insert(bytes.end(), b, b + n);
    }

    std::vector<unsigned char> bytes;
};

// Binary parameter stream: header, then per layer its type, blobs and parameter entries.
class ParamWriter : public ByteStream
{
public:
    // Writes a 12-byte header. The counts are not compared with the layers added later, so the
    // caller must give the right totals.
    ParamWriter(int layerCount, int blobCount)
    {
        word(7767517);
        word(layerCount);
        word(blobCount);
    }
    // Starts a layer record; close it with end().
    ParamWriter& layer(int type, const std::vector<int>& bottoms, const std::vector<int>& tops)
    {
        word(type);
        // Both counts go before either list, so a reader knows where the bottoms end and the tops
        // begin.
        word((int)bottoms.size());
        word((int)tops.size());
        for (int b : bottoms)
            word(b);
        for (int t : tops)
            word(t);
        return *this;
    }
    ParamWriter& i(int id, int v)
    {
        word(id);
        word(v);
        return *this;
    }
    ParamWriter& f(int id, float v)
    {
        word(id);
        fword(v);
        return *this;
    }
    ParamWriter& ia(int id, const std::vector<int>& v)
    {
        // The shifted id marks an array: id 10 is written as -23310, then the element count, then
        // the elements.
        word(-23300 - id);
        word((int)v.size());
        for (int x : v)
            word(x);
        return *this;
    }
    ParamWriter& fa(int id, const std::vector<float>& v)
    {
        word(-23300 - id);
        word((int)v.size());
        for (float x : v)
            fword(x);
        return *this;
    }
    ParamWriter& str(int id, const std::string& s)
    {
        word(-23400 - id);
        // Stores the length without padding, so a reader can tell the text from the zeros after
        // it.
        word((int)s.size());
        std::vector<unsigned char> pad(s.begin(), s.end());
        // Rounds up to whole words: 5 characters take 8 bytes, 4 take 4, and an empty string takes
        // none.
        pad.resize((s.size() + 3) / 4 * 4, 0);
        raw(pad.data(), pad.size());
        return *this;
    }
    ParamWriter& end()
    {
        // Stands where the next id would be, so a layer without parameters needs it too.
        word(-233);
        return *this;
    }
};

// Weight stream: blobs in layer order, tagged ([F]) or raw ([R]).
class WeightWriter : public ByteStream
{
public:
    WeightWriter& tagged(const std::vector<float>& v)
    {
        word(0);
        for (float x : v)
            fword(x);
        return *this;
    }
    // Writes no tag, so the reader must already expect raw floats at this point.
    WeightWriter& plain(const std::vector<float>& v)
    {
        for (float x : v)
            fword(x);
        return *this;
    }
    WeightWriter& fp16(const std::vector<uint16_t>& halves)
    {
        word(0x01306B47);
        raw(halves.data(), halves.size() * 2);
        // Fills up to a whole word: 27 halves are 54 bytes and become 56.
        if (halves.size() % 2)
        {
            uint16_t z = 0;
            raw(&z, 2);
        }
        return *this;
    }
    WeightWriter& quantized(const std::vector<float>& table256, const std::vector<unsigned char>& idx)
    {
        // The table must hold 256 floats, as no count is written. One index byte per weight comes
        // after it.
        word(0x12345678);
        for (float x : table256)
            fword(x);
        raw(idx.data(), idx.size());
        // Adds zeros until the index count is a multiple of 4: 5 indexes gain 3 bytes, while 360
        // gain none.
        for (size_t k = idx.size(); k % 4; k++)
        {
            unsigned char z = 0;
            raw(&z, 1);
        }
        return *this;
    }
};

} // namespace ncnn_test

#endif
