/*
 * Implements the tensor type that the layers work on: extents and a channel step over a buffer
 * that copies share through a counter stored behind the data. The create calls end in allocate,
 * which checks the size and takes memory from fastMalloc. release drops a reference, and the last
 * one hands the block to fastFree, which may pool it for a later request. From rank 3 on, channels
 * can be padded to 16 bytes, so code that walks channels has to step by cstep and not by w * h *
 * d.
 */
#include "mat.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <mutex>

namespace ncnn {

namespace {

const size_t kAlign = 64;
// One tensor never exceeds this; larger requests come from hostile shapes.
const size_t kMaxMatBytes = (size_t)1 << 31;

// Rounds sz up to a multiple of n, which must be a power of two for the mask to work: 100 with
// n=16 gives 115 & ~15 = 112.
size_t alignSize(size_t sz, size_t n)
{
    return (sz + n - 1) & ~(n - 1);
}

// Returns 0 for an unknown format, which the pixel functions use as their validity test.
int pixelChannels(int format)
{
    switch (format)
    {
    case Mat::PIXEL_RGB:
    case Mat::PIXEL_BGR:
        return 3;
    case Mat::PIXEL_GRAY:
        return 1;
    case Mat::PIXEL_RGBA:
    case Mat::PIXEL_BGRA:
        return 4;
    default:
        return 0;
    }
}

// Reads r, g, b, a of one pixel in the given format.
inline void loadPixel(const unsigned char* p, int format, int* r, int* g, int* b, int* a)
{
    // Formats without alpha report 255, fully opaque. The default branch is BGRA, as from_pixels
    // has already refused unknown formats.
    switch (format)
    {
    case Mat::PIXEL_RGB: *r = p[0]; *g = p[1]; *b = p[2]; *a = 255; break;
    case Mat::PIXEL_BGR: *b = p[0]; *g = p[1]; *r = p[2]; *a = 255; break;
    case Mat::PIXEL_GRAY: *r = *g = *b = p[0]; *a = 255; break;
    case Mat::PIXEL_RGBA: *r = p[0]; *g = p[1]; *b = p[2]; *a = p[3]; break;
    default: *b = p[0]; *g = p[1]; *r = p[2]; *a = p[3]; break;
    }
}

inline unsigned char saturateByte(float v)
{
    // lroundf rounds halves away from zero, so 127.5 becomes 128.
    int i = (int)lroundf(v);
    return (unsigned char)(i < 0 ? 0 : (i > 255 ? 255 : i));
}

} // namespace

namespace {

// Large blocks are kept for reuse: every forward pass allocates the same sizes again, and a
// fresh large block costs page faults on every touch (expensive under Windows and Wine).
const size_t kPoolMinBytes = (size_t)64 << 10;
// Bounds the sum of the kept sizes, so a single block above this is never pooled.
const size_t kPoolMaxBytes = (size_t)128 << 20;
const int kPoolSlots = 64;

// Lies directly before the pointer handed out, so fastFree can find what it needs from that
// pointer alone.
struct BlockHeader
{
    void* raw;
    // The size the block was first made for. It stays the same when the block is reused for a
    // smaller request.
    size_t capacity;
};

// An unordered set of free blocks. The first count entries of both arrays are valid and bytes is
// the sum of their sizes; the lock guards all of these.
struct BlockPool
{
    std::mutex lock;
    void* blocks[kPoolSlots];
    size_t sizes[kPoolSlots];
    int count;
    size_t bytes;

    BlockPool() : count(0), bytes(0) {}

    // A kept block of at least size bytes and not much larger, or null.
    void* take(size_t size)
    {
        std::lock_guard<std::mutex> guard(lock);
        int best = -1;
        for (int i = 0; i < count; i++)
        {
            // Picks the smallest block that fits, up to twice the request to limit waste: for 90
            // KB, blocks of 100 and 150 KB qualify, 200 KB does not, and 100 KB wins.
            if (sizes[i] >= size && sizes[i] <= size * 2 && (best < 0 || sizes[i] < sizes[best]))
                best = i;
        }
        if (best < 0)
            return 0;
        void* p = blocks[best];
        bytes -= sizes[best];
        // The last entry fills the gap, which is fine because the order carries no meaning.
        blocks[best] = blocks[count - 1];
        sizes[best] = sizes[count - 1];
        count--;
        return p;
    }

    // Takes over the block when it returns true; on false it still belongs to the caller, who has
    // to free it.
    bool keep(void* p, size_t size)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (count == kPoolSlots || bytes + size > kPoolMaxBytes)
            return false;
        blocks[count] = p;
        sizes[count] = size;
        count++;
        bytes += size;
        return true;
    }
};

BlockPool& pool()
{
    static BlockPool* p = new BlockPool; // never destroyed: blocks may be freed during exit
    return *p;
}

} // namespace

// Returns memory aligned to kAlign, or null. The contents are undefined, and a pooled block still
// holds its old data.
void* fastMalloc(size_t size)
{
    if (size > kMaxMatBytes)
        return 0;
    if (size >= kPoolMinBytes)
    {
        void* p = pool().take(size);
        if (p)
            return p;
    }
    size_t header = alignSize(sizeof(BlockHeader), kAlign);
    // The first extra kAlign covers the up to 63 bytes lost by rounding the address up; the second
    // leaves slack behind the data.
    unsigned char* raw = (unsigned char*)malloc(size + header + kAlign + kAlign);
    if (!raw)
        return 0;
    // If raw ends in 0x1010 and header is 64, the sum 0x1050 rounds up to 0x1080, and the
    // BlockHeader fits in the gap before it.
    unsigned char* p = (unsigned char*)alignSize((size_t)(raw + header), kAlign);
    BlockHeader* h = (BlockHeader*)(p - sizeof(BlockHeader));
    h->raw = raw;
    h->capacity = size;
    return p;
}

void fastFree(void* ptr)
{
    if (!ptr)
        return;
    // Valid only for pointers from fastMalloc, since other memory has no header in front of it.
    BlockHeader* h = (BlockHeader*)((unsigned char*)ptr - sizeof(BlockHeader));
    // A pooled block keeps its header, so it can be handed out and freed again without being set
    // up anew.
    if (h->capacity >= kPoolMinBytes && pool().keep(ptr, h->capacity))
        return;
    free(h->raw);
}

Mat::Mat()
    : data(0), refcount(0), elemsize(0), elempack(0), dims(0), w(0), h(0), d(0), c(0), cstep(0)
{
}

Mat::Mat(int _w, size_t _elemsize) : Mat() { create(_w, _elemsize); }
Mat::Mat(int _w, int _h, size_t _elemsize) : Mat() { create(_w, _h, _elemsize); }
Mat::Mat(int _w, int _h, int _c, size_t _elemsize) : Mat() { create(_w, _h, _c, _elemsize); }
Mat::Mat(int _w, int _h, int _d, int _c, size_t _elemsize) : Mat() { create(_w, _h, _d, _c, _elemsize); }

// A Mat over outside memory has no counter, so release never frees it. The buffer must outlive
// this Mat and its copies.
Mat::Mat(int _w, void* _data, size_t _elemsize)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(1), dims(1), w(_w), h(1), d(1), c(1)
{
    cstep = w;
}

Mat::Mat(int _w, int _h, void* _data, size_t _elemsize)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(1), dims(2), w(_w), h(_h), d(1), c(1)
{
    cstep = (size_t)w * h;
}

Mat::Mat(int _w, int _h, int _c, void* _data, size_t _elemsize)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(1), dims(3), w(_w), h(_h), d(1), c(_c)
{
    // The outside buffer must have the same channel padding: w=5 and h=3 with 4-byte elements make
    // 60 bytes, rounded to 64, so cstep is 16 and not 15.
    cstep = alignSize((size_t)w * h * elemsize, 16) / elemsize;
}

Mat::Mat(int _w, int _h, int _d, int _c, void* _data, size_t _elemsize)
    : data(_data), refcount(0), elemsize(_elemsize), elempack(1), dims(4), w(_w), h(_h), d(_d), c(_c)
{
    cstep = alignSize((size_t)w * h * d * elemsize, 16) / elemsize;
}

Mat::Mat(const Mat& m)
    : data(m.data), refcount(m.refcount), elemsize(m.elemsize), elempack(m.elempack), dims(m.dims),
      w(m.w), h(m.h), d(m.d), c(m.c), cstep(m.cstep)
{
    addref();
}

Mat::~Mat()
{
    release();
}

Mat& Mat::operator=(const Mat& m)
{
    if (this == &m)
        return *this;
    // The new reference is taken before the old one is dropped, so a buffer shared by both sides
    // keeps a nonzero count throughout.
    m.addref();
    release();
    data = m.data;
    refcount = m.refcount;
    elemsize = m.elemsize;
    elempack = m.elempack;
    dims = m.dims;
    w = m.w;
    h = m.h;
    d = m.d;
    c = m.c;
    cstep = m.cstep;
    return *this;
}

// Can be const because it changes the counter behind the pointer and not the Mat itself.
void Mat::addref() const
{
    if (refcount)
    {
#pragma omp atomic
        (*refcount)++;
    }
}

void Mat::release()
{
    if (refcount)
    {
        // With OpenMP enabled, the capture makes the decrement and the read one step, so exactly
        // one of several releasing threads sees 0 and frees.
        int left;
#pragma omp atomic capture
        left = --(*refcount);
        if (left == 0)
            fastFree(data);
    }
    // The fields are cleared even without a counter, so a released view is as empty as a new Mat.
    data = 0;
    refcount = 0;
    elemsize = 0;
    elempack = 0;
    dims = 0;
    w = h = d = c = 0;
    cstep = 0;
}

// Drops the old buffer first. On bad extents or lack of memory the Mat stays empty and no error is
// returned, so callers test for emptiness.
void Mat::allocate(int _dims, int _w, int _h, int _d, int _c, size_t _elemsize)
{
    release();
    if (_w <= 0 || _h <= 0 || _d <= 0 || _c <= 0 || _elemsize == 0 || _elemsize > 64)
        return;
    // Overflow-checked: w*h*d*elemsize, aligned, times c, within kMaxMatBytes.
    uint64_t plane = (uint64_t)_w * (uint64_t)_h;
    // Two positive ints multiply to less than 2^62, and capping the product before each further
    // factor keeps the next one within 64 bits too.
    if (plane > kMaxMatBytes)
        return;
    plane *= (uint64_t)_d;
    if (plane > kMaxMatBytes)
        return;
    uint64_t planeBytes = plane * _elemsize;
    if (planeBytes > kMaxMatBytes)
        return;
    // Ranks 1 and 2 have a single channel and need no padding.
    uint64_t step = (_dims >= 3) ? alignSize((size_t)planeBytes, 16) / _elemsize : plane;
    uint64_t totalBytes = step * _elemsize * (uint64_t)_c;
    if (totalBytes > kMaxMatBytes)
        return;
    // Rounding to 4 aligns the counter behind the data: 10 one-byte elements take 12 bytes and the
    // counter sits at offset 12.
    size_t bytes = alignSize((size_t)totalBytes, 4);
    unsigned char* p = (unsigned char*)fastMalloc(bytes + sizeof(int));
    if (!p)
        return;
    data = p;
    refcount = (int*)(p + bytes);
    *refcount = 1;
    elemsize = _elemsize;
    elempack = 1;
    dims = _dims;
    w = _w;
    h = _h;
    d = _d;
    c = _c;
    cstep = (size_t)step;
}

// Extents a rank doesn't use are set to 1, so products over w, h, d and c hold at any rank.
void Mat::create(int _w, size_t _elemsize) { allocate(1, _w, 1, 1, 1, _elemsize); }
void Mat::create(int _w, int _h, size_t _elemsize) { allocate(2, _w, _h, 1, 1, _elemsize); }
void Mat::create(int _w, int _h, int _c, size_t _elemsize) { allocate(3, _w, _h, 1, _c, _elemsize); }
void Mat::create(int _w, int _h, int _d, int _c, size_t _elemsize) { allocate(4, _w, _h, _d, _c, _elemsize); }

void Mat::create_like(const Mat& m)
{
    switch (m.dims)
    {
    case 1: create(m.w, m.elemsize); break;
    case 2: create(m.w, m.h, m.elemsize); break;
    case 3: create(m.w, m.h, m.c, m.elemsize); break;
    case 4: create(m.w, m.h, m.d, m.c, m.elemsize); break;
    default: release(); break;
    }
}

// Carries the rank and extents without data; elemsize and cstep stay 0.
Mat Mat::shape() const
{
    Mat m;
    m.dims = dims;
    m.w = w;
    m.h = h;
    m.d = d;
    m.c = c;
    return m;
}

void Mat::fill(float v)
{
    if (empty() || elemsize != 4)
        return;
    float* p = (float*)data;
    size_t n = total();
    for (size_t i = 0; i < n; i++)
        p[i] = v;
}

Mat Mat::clone() const
{
    Mat m;
    if (empty())
        return m;
    m.create_like(*this);
    if (m.empty())
        return m;
    // The steps can differ: a rank 4 reshape to one channel of 15 floats has a step of 15, while
    // the new Mat gets 16. Then the channels are copied one by one, without the padding.
    if (m.cstep == cstep)
        memcpy(m.data, data, total() * elemsize);
    else
    {
        size_t plane = (size_t)w * h * d * elemsize;
        for (int q = 0; q < c; q++)
            memcpy((unsigned char*)m.data + m.cstep * q * elemsize, (const unsigned char*)data + cstep * q * elemsize, plane);
    }
    return m;
}

void Mat::clone_from(const Mat& m)
{
    *this = m.clone();
}

namespace {

// Copies the dense content of src into dst, both with their own channel steps, in runs that
// stay inside one channel of each.
void copyDense(const Mat& src, Mat& dst)
{
    size_t n = (size_t)src.w * src.h * src.d * src.c;
    size_t splane = (size_t)src.w * src.h * src.d;
    size_t dplane = (size_t)dst.w * dst.h * dst.d;
    const float* s = (const float*)src.data;
    float* o = (float*)dst.data;
    // sq and dq are the current channels of source and destination, sr and dr the offsets inside
    // them.
    size_t sq = 0, sr = 0, dq = 0, dr = 0;
    for (size_t done = 0; done < n;)
    {
        // With source planes of 6 and destination planes of 4, twelve elements move in runs of 4,
        // 2, 2 and 4.
        size_t run = splane - sr < dplane - dr ? splane - sr : dplane - dr;
        memcpy(o + dq * dst.cstep + dr, s + sq * src.cstep + sr, run * sizeof(float));
        done += run;
        sr += run;
        dr += run;
        if (sr == splane)
        {
            sr = 0;
            sq++;
        }
        if (dr == dplane)
        {
            dr = 0;
            dq++;
        }
    }
}

} // namespace

Mat Mat::reshape(int _w) const
{
    Mat m = reshape(_w, 1, 1, 1);
    if (m.dims)
    {
        m.dims = 1;
        // The rank 4 result may be a padded copy, for example step 16 for 15 floats. With one
        // channel the step can be set back to the exact width.
        m.cstep = (size_t)_w;
    }
    return m;
}

Mat Mat::reshape(int _w, int _h) const
{
    Mat m = reshape(_w, _h, 1, 1);
    if (m.dims)
    {
        m.dims = 2;
        m.cstep = (size_t)_w * _h;
    }
    return m;
}

Mat Mat::reshape(int _w, int _h, int _c) const
{
    Mat m = reshape(_w, _h, 1, _c);
    if (m.dims)
        m.dims = 3;
    return m;
}

// Returns an empty Mat if the counts differ. Depending on padding the result shares this buffer or
// is a copy, so callers can't rely on writes reaching the original.
Mat Mat::reshape(int _w, int _h, int _d, int _c) const
{
    if (empty() || elemsize != 4 || _w <= 0 || _h <= 0 || _d <= 0 || _c <= 0)
        return Mat();
    // Stepwise, so that huge extents cannot wrap around to the right count.
    const uint64_t n = (uint64_t)w * h * d * c;
    uint64_t count = (uint64_t)_w;
    const int rest[3] = {_h, _d, _c};
    for (int i = 0; i < 3; i++)
    {
        if (count > n)
            return Mat();
        count *= (uint64_t)rest[i];
    }
    if (count != n)
        return Mat();
    size_t newPlane = (size_t)_w * _h * _d;
    size_t newStep = alignSize(newPlane * elemsize, 16) / elemsize;
    size_t plane = (size_t)w * h * d;
    // One channel counts as dense whatever its step, as there is no next channel to reach.
    bool srcDense = (c == 1) || cstep == plane;
    // Planes of 8 floats fill 32 bytes and need no padding, but planes of 6 would need a step of
    // 8, which forces a copy when there are several channels.
    bool dstDense = (_c == 1) || newStep == newPlane;
    if (srcDense && dstDense)
    {
        // The assignment adds a reference, so the buffer lives as long as either Mat.
        Mat m = *this;
        m.dims = 4;
        m.w = _w;
        m.h = _h;
        m.d = _d;
        m.c = _c;
        m.cstep = newPlane; // dense: a single channel needs no padding
        return m;
    }
    Mat m(_w, _h, _d, _c, elemsize);
    if (m.empty())
        return m;
    copyDense(*this, m);
    return m;
}

Mat Mat::channel(int q)
{
    return static_cast<const Mat&>(*this).channel(q);
}

const Mat Mat::channel(int q) const
{
    // The view has no counter and must not outlive this buffer; q is not checked against c.
    unsigned char* p = (unsigned char*)data + cstep * q * elemsize;
    if (dims == 4)
        return Mat(w, h, d, p, elemsize);
    return Mat(w, h, p, elemsize);
}

Mat Mat::depth(int z)
{
    return static_cast<const Mat&>(*this).depth(z);
}

const Mat Mat::depth(int z) const
{
    // Slices within a channel lie w * h apart without padding, and z counts from the start of
    // data.
    return Mat(w, h, (unsigned char*)data + (size_t)w * h * z * elemsize, elemsize);
}

Mat Mat::channel_range(int c0, int channels)
{
    return static_cast<const Mat&>(*this).channel_range(c0, channels);
}

const Mat Mat::channel_range(int c0, int channels) const
{
    Mat m;
    // The view keeps the step of the whole blob, so its channels are still found behind the
    // padding. It holds no reference.
    m.data = (unsigned char*)data + cstep * c0 * elemsize;
    m.elemsize = elemsize;
    m.elempack = elempack;
    m.dims = dims;
    m.w = w;
    m.h = h;
    m.d = d;
    m.c = channels;
    m.cstep = cstep;
    return m;
}

Mat Mat::row_range(int y, int rows)
{
    return static_cast<const Mat&>(*this).row_range(y, rows);
}

const Mat Mat::row_range(int y, int rows) const
{
    // Rows are taken from the start of data and presented as a rank 2 view; y and rows are not
    // checked.
    return Mat(w, rows, (unsigned char*)data + (size_t)w * y * elemsize, elemsize);
}

Mat Mat::range(int x, int n)
{
    return static_cast<const Mat&>(*this).range(x, n);
}

const Mat Mat::range(int x, int n) const
{
    return Mat(n, (unsigned char*)data + (size_t)x * elemsize, elemsize);
}

Mat Mat::from_pixels(const unsigned char* pixels, int type, int w, int h)
{
    // Assumes tightly packed rows. An unknown format gives 0 here and is refused by the overload
    // with a stride.
    int sc = pixelChannels(type & PIXEL_FORMAT_MASK);
    return from_pixels(pixels, type, w, h, w * sc);
}

Mat Mat::from_pixels(const unsigned char* pixels, int type, int w, int h, int stride)
{
    int src = type & PIXEL_FORMAT_MASK;
    // type holds the source format in its low part and the wanted format in the shifted part,
    // where 0 means no conversion.
    int dst = (type & PIXEL_CONVERT_MASK) >> PIXEL_CONVERT_SHIFT;
    int sc = pixelChannels(src);
    // The stride is in bytes and may exceed the row width, but a smaller one would make rows
    // overlap.
    if (!pixels || sc == 0 || w <= 0 || h <= 0 || stride < w * sc)
        return Mat();
    if (dst == 0)
        dst = src;
    int dc = pixelChannels(dst);
    if (dc == 0)
        return Mat();

    Mat m(w, h, dc);
    if (m.empty())
        return m;
    for (int y = 0; y < h; y++)
    {
        const unsigned char* row = pixels + (size_t)y * stride;
        size_t off = (size_t)y * w;
        if (dst == src)
        {
            // No conversion: channels keep the byte order of the source.
            for (int q = 0; q < dc; q++)
            {
                float* o = (float*)m.channel(q).data + off;
                for (int x = 0; x < w; x++)
                    o[x] = (float)row[x * sc + q];
            }
            continue;
        }
        for (int x = 0; x < w; x++)
        {
            int r, g, b, a;
            loadPixel(row + x * sc, src, &r, &g, &b, &a);
            float v[4];
            switch (dst)
            {
            // The weights add up to 256, so the shift by 8 divides by their sum and white stays
            // 255. For r=100, g=50, b=200 the total of 21000 gives 82.
            case PIXEL_GRAY: v[0] = (float)((r * 77 + g * 150 + b * 29) >> 8); break;
            case PIXEL_RGB: v[0] = (float)r; v[1] = (float)g; v[2] = (float)b; break;
            case PIXEL_BGR: v[0] = (float)b; v[1] = (float)g; v[2] = (float)r; break;
            case PIXEL_RGBA: v[0] = (float)r; v[1] = (float)g; v[2] = (float)b; v[3] = (float)a; break;
            default: v[0] = (float)b; v[1] = (float)g; v[2] = (float)r; v[3] = (float)a; break;
            }
            for (int q = 0; q < dc; q++)
                ((float*)m.data)[m.cstep * q + off + x] = v[q];
        }
    }
    return m;
}

void Mat::to_pixels(unsigned char* pixels, int type) const
{
    to_pixels(pixels, type, w * pixelChannels(type & PIXEL_FORMAT_MASK));
}

void Mat::to_pixels(unsigned char* pixels, int type, int stride) const
{
    int fmt = type & PIXEL_FORMAT_MASK;
    int pc = pixelChannels(fmt);
    // The channel count must match the format, otherwise pixels is left untouched without an
    // error. Channels are written in their stored order, with no colour conversion.
    if (!pixels || empty() || dims != 3 || pc != c || elemsize != 4)
        return;
    for (int y = 0; y < h; y++)
    {
        unsigned char* row = pixels + (size_t)y * stride;
        for (int q = 0; q < c; q++)
        {
            const float* s = (const float*)channel(q).data + (size_t)y * w;
            for (int x = 0; x < w; x++)
                row[x * pc + q] = saturateByte(s[x]);
        }
    }
}

// Either array may be null to skip its step; one that is given needs at least c entries. Padding
// between channels is not touched.
void Mat::substract_mean_normalize(const float* mean_vals, const float* norm_vals)
{
    if (empty() || elemsize != 4)
        return;
    size_t plane = (size_t)w * h * d;
    for (int q = 0; q < c; q++)
    {
        float* p = (float*)data + cstep * q;
        if (mean_vals && norm_vals)
        {
            float s = norm_vals[q];
            // (x - mean) * norm is rewritten as x * norm + b, which takes one multiply and one add
            // per element: x=255, mean=127.5 and norm=0.01 give 2.55 - 1.275 = 1.275.
            float b = -mean_vals[q] * norm_vals[q];
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] * s + b;
        }
        else if (mean_vals)
        {
            float b = -mean_vals[q];
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] + b;
        }
        else if (norm_vals)
        {
            float s = norm_vals[q];
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] * s;
        }
    }
}

} // namespace ncnn
