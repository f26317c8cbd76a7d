#include "layer_common.h"

#include <string.h>

namespace ncnn {

int copy_make_border(const Mat& src, Mat& dst, int top, int bottom, int left, int right, float v, const Option& opt)
{
    if (src.dims != 3 || top < 0 || bottom < 0 || left < 0 || right < 0)
        return -1;
    int64_t outw = (int64_t)src.w + left + right;
    int64_t outh = (int64_t)src.h + top + bottom;
    if (outw > INT32_MAX || outh > INT32_MAX)
        return -1;
    dst.create((int)outw, (int)outh, src.c);
    if (dst.empty())
        return -100;
    int w = src.w, h = src.h;
    int nt = loop_threads(opt, (int64_t)outw * outh * src.c);
#pragma omp parallel for num_threads(nt)
    for (int q = 0; q < src.c; q++)
    {
        const float* s = (const float*)src.data + src.cstep * q;
        float* o = (float*)dst.data + dst.cstep * q;
        for (int y = 0; y < (int)outh; y++)
        {
            float* row = o + (size_t)y * outw;
            int sy = y - top;
            if (sy < 0 || sy >= h)
            {
                for (int x = 0; x < (int)outw; x++)
                    row[x] = v;
                continue;
            }
            for (int x = 0; x < left; x++)
                row[x] = v;
            memcpy(row + left, s + (size_t)sy * w, (size_t)w * sizeof(float));
            for (int x = left + w; x < (int)outw; x++)
                row[x] = v;
        }
    }
    return 0;
}

void shape_outer_first(const Mat& m, int* ext)
{
    switch (m.dims)
    {
    case 1: ext[0] = m.w; break;
    case 2: ext[0] = m.h; ext[1] = m.w; break;
    case 3: ext[0] = m.c; ext[1] = m.h; ext[2] = m.w; break;
    default: ext[0] = m.c; ext[1] = m.d; ext[2] = m.h; ext[3] = m.w; break;
    }
}

void create_outer_first(Mat& m, int dims, const int* ext)
{
    switch (dims)
    {
    case 1: m.create(ext[0]); break;
    case 2: m.create(ext[1], ext[0]); break;
    case 3: m.create(ext[2], ext[1], ext[0]); break;
    case 4: m.create(ext[3], ext[2], ext[1], ext[0]); break;
    default: m.release(); break;
    }
}

} // namespace ncnn
