/*
 * Keeps a fixed table of typed entries and fills it from a stream of 32-bit words. Each entry in
 * the stream opens with a key whose range tells scalar, array and string apart and yields the
 * slot; a marker key ends the list. The type tag alone decides which member of a slot counts, so a
 * getter that finds another type, or an id out of range, returns the caller's default.
 */
#include "paramdict.h"

#include <string.h>

#include <vector>

#include "datareader.h"

namespace ncnn {

namespace {

const int kEndOfParams = -233;
const int kArrayKeyBase = -23300;
const int kStringKeyBase = -23400;
const int kMaxStringLength = 255;
// Array words are read in chunks so a hostile length costs no more memory than the stream holds.
const size_t kReadChunkWords = 4096;

bool readWord(const DataReader& dr, int* v)
{
    return read_exact(dr, v, sizeof(int));
}

} // namespace

ParamDict::ParamDict()
{
    clear();
}

int ParamDict::type(int id) const
{
    return (id >= 0 && id < kMaxParamCount) ? params[id].type : kNone;
}

// Int and float scalars share one union and one type tag, so this returns the raw bits: a value
// set as 1.0f reads back here as 1065353216.
int ParamDict::get(int id, int def) const
{
    return type(id) == kScalar ? params[id].v.i : def;
}

float ParamDict::get(int id, float def) const
{
    return type(id) == kScalar ? params[id].v.f : def;
}

Mat ParamDict::get(int id, const Mat& def) const
{
    return type(id) == kArray ? params[id].array : def;
}

std::string ParamDict::get(int id, const std::string& def) const
{
    return type(id) == kString ? params[id].str : def;
}

void ParamDict::set(int id, int i)
{
    if (id < 0 || id >= kMaxParamCount)
        return;
    params[id].type = kScalar;
    params[id].v.i = i;
}

void ParamDict::set(int id, float f)
{
    if (id < 0 || id >= kMaxParamCount)
        return;
    params[id].type = kScalar;
    params[id].v.f = f;
}

void ParamDict::set(int id, const Mat& v)
{
    if (id < 0 || id >= kMaxParamCount)
        return;
    params[id].type = kArray;
    params[id].array = v;
}

void ParamDict::set(int id, const std::string& s)
{
    if (id < 0 || id >= kMaxParamCount)
        return;
    params[id].type = kString;
    params[id].str = s;
}

void ParamDict::clear()
{
    for (int i = 0; i < kMaxParamCount; i++)
    {
        params[i].type = kNone;
        params[i].v.i = 0;
        params[i].array.release();
        params[i].str.clear();
    }
}

// Replaces the earlier content. On -1 the entries read before the failure stay in the table; a
// stream that stops before the end marker fails too.
int ParamDict::load_param_bin(const DataReader& dr)
{
    clear();
    int key = 0;
    if (!readWord(dr, &key))
        return -1;
    while (key != kEndOfParams)
    {
        // Strings must be tested first, since their keys also lie below the array base: -23402 is
        // string 2, -23302 is array 2, and -23350 gives array id 50, which is refused.
        if (key <= kStringKeyBase)
        {
            int id = kStringKeyBase - key;
            if (id >= kMaxParamCount)
                return -1;
            int len = 0;
            if (!readWord(dr, &len) || len < 0 || len > kMaxStringLength)
                return -1;
            char buf[kMaxStringLength + 4];
            // Text is padded to whole words: 5 characters take 8 bytes, and the longest, 255,
            // takes 256, which still fits buf.
            size_t padded = ((size_t)len + 3) / 4 * 4;
            if (!read_exact(dr, buf, padded))
                return -1;
            params[id].type = kString;
            params[id].str.assign(buf, (size_t)len);
        }
        else if (key <= kArrayKeyBase)
        {
            int id = kArrayKeyBase - key;
            if (id >= kMaxParamCount)
                return -1;
            int len = 0;
            if (!readWord(dr, &len) || len < 0)
                return -1;
            std::vector<int> words;
            size_t want = (size_t)len;
            while (words.size() < want)
            {
                size_t n = want - words.size();
                if (n > kReadChunkWords)
                    n = kReadChunkWords;
                size_t at = words.size();
                words.resize(at + n);
                if (!read_exact(dr, &words[at], n * sizeof(int)))
                    return -1;
            }
            Mat m;
            // A zero length skips create but is still stored as kArray, so get returns the empty
            // Mat and not the default.
            if (len > 0)
            {
                m.create(len);
                if (m.empty())
                    return -1;
                memcpy(m.data, words.data(), words.size() * sizeof(int));
            }
            params[id].type = kArray;
            params[id].array = m;
        }
        else
        {
            if (key < 0 || key >= kMaxParamCount)
                return -1;
            int v = 0;
            if (!readWord(dr, &v))
                return -1;
            params[key].type = kScalar;
            params[key].v.i = v;
        }
        if (!readWord(dr, &key))
            return -1;
    }
    return 0;
}

} // namespace ncnn
