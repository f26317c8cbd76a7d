#ifndef NCNN_MAT_H
#define NCNN_MAT_H

#include <stddef.h>

namespace ncnn {

// Heap blocks for tensors: 64-byte aligned, with slack so vector kernels may read a little past
// the end. Returns null on overflow or exhaustion.
void* fastMalloc(size_t size);
void fastFree(void* ptr);

// A reference-counted tensor of up to four dimensions (w fastest). Every channel starts on a
// 16-byte boundary; cstep is the distance between channels in elements. Copies are shallow.
class Mat
{
public:
    enum PixelType
    {
        PIXEL_CONVERT_SHIFT = 16,
        PIXEL_FORMAT_MASK = 0x0000ffff,
        PIXEL_CONVERT_MASK = 0xffff0000,

        PIXEL_RGB = 1,
        PIXEL_BGR = 2,
        PIXEL_GRAY = 3,
        PIXEL_RGBA = 4,
        PIXEL_BGRA = 5,

        PIXEL_RGB2BGR = PIXEL_RGB | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_RGB2GRAY = PIXEL_RGB | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_RGB2RGBA = PIXEL_RGB | (PIXEL_RGBA << PIXEL_CONVERT_SHIFT),
        PIXEL_RGB2BGRA = PIXEL_RGB | (PIXEL_BGRA << PIXEL_CONVERT_SHIFT),

        PIXEL_BGR2RGB = PIXEL_BGR | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2GRAY = PIXEL_BGR | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2RGBA = PIXEL_BGR | (PIXEL_RGBA << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2BGRA = PIXEL_BGR | (PIXEL_BGRA << PIXEL_CONVERT_SHIFT),

        PIXEL_GRAY2RGB = PIXEL_GRAY | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_GRAY2BGR = PIXEL_GRAY | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_GRAY2RGBA = PIXEL_GRAY | (PIXEL_RGBA << PIXEL_CONVERT_SHIFT),
        PIXEL_GRAY2BGRA = PIXEL_GRAY | (PIXEL_BGRA << PIXEL_CONVERT_SHIFT),

        PIXEL_RGBA2RGB = PIXEL_RGBA | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_RGBA2BGR = PIXEL_RGBA | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_RGBA2GRAY = PIXEL_RGBA | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_RGBA2BGRA = PIXEL_RGBA | (PIXEL_BGRA << PIXEL_CONVERT_SHIFT),

        PIXEL_BGRA2RGB = PIXEL_BGRA | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
        PIXEL_BGRA2BGR = PIXEL_BGRA | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_BGRA2GRAY = PIXEL_BGRA | (PIXEL_GRAY << PIXEL_CONVERT_SHIFT),
        PIXEL_BGRA2RGBA = PIXEL_BGRA | (PIXEL_RGBA << PIXEL_CONVERT_SHIFT),
    };

    Mat();
    explicit Mat(int w, size_t elemsize = 4u);
    Mat(int w, int h, size_t elemsize = 4u);
    Mat(int w, int h, int c, size_t elemsize = 4u);
    Mat(int w, int h, int d, int c, size_t elemsize = 4u);
    // Views of external memory; the Mat does not own or free it.
    Mat(int w, void* data, size_t elemsize = 4u);
    Mat(int w, int h, void* data, size_t elemsize = 4u);
    Mat(int w, int h, int c, void* data, size_t elemsize = 4u);
    Mat(int w, int h, int d, int c, void* data, size_t elemsize = 4u);
    Mat(const Mat& m);
    ~Mat();
    Mat& operator=(const Mat& m);

    void fill(float v);
    Mat clone() const;
    void clone_from(const Mat& m);

    // Dense row-major reinterpretation; empty on element-count mismatch or allocation failure.
    Mat reshape(int w) const;
    Mat reshape(int w, int h) const;
    Mat reshape(int w, int h, int c) const;
    Mat reshape(int w, int h, int d, int c) const;

    void create(int w, size_t elemsize = 4u);
    void create(int w, int h, size_t elemsize = 4u);
    void create(int w, int h, int c, size_t elemsize = 4u);
    void create(int w, int h, int d, int c, size_t elemsize = 4u);
    void create_like(const Mat& m);
    void release();

    bool empty() const { return data == 0 || total() == 0; }
    size_t total() const { return cstep * (size_t)c; }
    int elembits() const { return elempack ? (int)(elemsize * 8 / elempack) : 0; }
    Mat shape() const;

    // Views without a reference: channel of a 3-D Mat is 2-D [w, h], of a 4-D Mat 3-D [w, h, d].
    Mat channel(int q);
    const Mat channel(int q) const;
    Mat depth(int z);
    const Mat depth(int z) const;

    float* row(int y) { return (float*)((unsigned char*)data + (size_t)w * y * elemsize); }
    const float* row(int y) const { return (const float*)((unsigned char*)data + (size_t)w * y * elemsize); }
    template<typename T>
    T* row(int y) { return (T*)((unsigned char*)data + (size_t)w * y * elemsize); }
    template<typename T>
    const T* row(int y) const { return (const T*)((unsigned char*)data + (size_t)w * y * elemsize); }

    Mat channel_range(int c0, int channels);
    const Mat channel_range(int c0, int channels) const;
    Mat row_range(int y, int rows);
    const Mat row_range(int y, int rows) const;
    Mat range(int x, int n);
    const Mat range(int x, int n) const;

    template<typename T>
    operator T*() { return (T*)data; }
    template<typename T>
    operator const T*() const { return (const T*)data; }

    float& operator[](size_t i) { return ((float*)data)[i]; }
    const float& operator[](size_t i) const { return ((const float*)data)[i]; }

    // 8-bit interleaved pixels to a 3-D fp32 Mat [w, h, channels]; stride is in bytes.
    static Mat from_pixels(const unsigned char* pixels, int type, int w, int h);
    static Mat from_pixels(const unsigned char* pixels, int type, int w, int h, int stride);
    // The reverse: values rounded and saturated to 0..255.
    void to_pixels(unsigned char* pixels, int type) const;
    void to_pixels(unsigned char* pixels, int type, int stride) const;

    // Per channel: x * norm + (-mean * norm); either array may be null.
    void substract_mean_normalize(const float* mean_vals, const float* norm_vals);

    void* data;
    int* refcount; // null for external views
    size_t elemsize;
    int elempack;
    int dims;
    int w;
    int h;
    int d;
    int c;
    size_t cstep;

private:
    void allocate(int dims, int w, int h, int d, int c, size_t elemsize);
    void addref() const;
};

} // namespace ncnn

#endif // NCNN_MAT_H
