/*
 * Joins float tensors along one axis in two ways. Along the channels of rank 3 or higher, whole
 * planes go straight into the output; for other axes each input is flattened, its blocks are
 * interleaved in a flat buffer, and that buffer is reshaped into the result. Shapes are checked
 * against the first input before anything is allocated.
 */
#include "concat.h"

#include <string.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

Concat::Concat() : axis(0) {}

int Concat::load_param(const ParamDict& pd)
{
    axis = pd.get(kAxis, 0);
    return 0;
}

int Concat::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.empty() || top_blobs.size() != 1)
        return -1;
    const int dims = bottom_blobs[0].dims;
    const int ax = normalize_axis(axis, dims);
    if (ax < 0)
        return -1;
    int ext[4], outExt[4];
    shape_outer_first(bottom_blobs[0], outExt);
    int64_t total = 0;
    for (size_t i = 0; i < bottom_blobs.size(); i++)
    {
        const Mat& b = bottom_blobs[i];
        if (b.empty() || b.elemsize != 4 || b.dims != dims)
            return -1;
        shape_outer_first(b, ext);
        for (int k = 0; k < dims; k++)
        {
            if (k != ax && ext[k] != outExt[k])
                return -1;
        }
        // Summed in 64 bits so that an oversized total is caught before it is narrowed to int.
        total += ext[ax];
    }
    if (total > INT32_MAX)
        return -1;
    outExt[ax] = (int)total;
    Mat& out = top_blobs[0];
    create_outer_first(out, dims, outExt);
    if (out.empty())
        return -100;

    if (dims >= 3 && ax == 0)
    {
        // Along channels: whole planes.
        size_t plane = (size_t)out.w * out.h * out.d;
        int q0 = 0;
        for (size_t i = 0; i < bottom_blobs.size(); i++)
        {
            const Mat& b = bottom_blobs[i];
            // Copied plane by plane, since cstep can differ between input and output.
            for (int q = 0; q < b.c; q++)
                memcpy((float*)out.data + out.cstep * (q0 + q), (const float*)b.data + b.cstep * q, plane * sizeof(float));
            q0 += b.c;
        }
        return 0;
    }

    // Dense view [outer][axis][inner]; channels count into outer for ranks >= 3.
    int64_t outer = 1, inner = 1;
    // Joining c=2, h=3, w=4 with c=2, h=5, w=4 on axis 1 gives outer 2, total 8 and inner 4. The
    // second input has offset 3, so its block for o = 1 starts at (1 * 8 + 3) * 4 = 44.
    for (int k = 0; k < ax; k++)
        outer *= outExt[k];
    for (int k = ax + 1; k < dims; k++)
        inner *= outExt[k];
    Mat flatOut = Mat((int)(outer * total * inner));
    if (flatOut.empty())
        return -100;
    int64_t offset = 0;
    for (size_t i = 0; i < bottom_blobs.size(); i++)
    {
        Mat flat = bottom_blobs[i].reshape(bottom_blobs[i].w * bottom_blobs[i].h * bottom_blobs[i].d * bottom_blobs[i].c);
        if (flat.empty())
            return -100;
        shape_outer_first(bottom_blobs[i], ext);
        int64_t len = ext[ax];
        int nt = loop_threads(opt, outer * len * inner);
        // Each o writes its own block, so the copies can run in parallel.
        parallel_for(nt, (int64_t)outer, [&](int64_t o) {
            memcpy((float*)flatOut.data + (o * total + offset) * inner, (const float*)flat.data + o * len * inner,
                    (size_t)(len * inner) * sizeof(float));
        });
        offset += len;
    }
    switch (dims)
    {
    case 1: out = flatOut; break;
    case 2: out = flatOut.reshape(outExt[1], outExt[0]); break;
    case 3: out = flatOut.reshape(outExt[2], outExt[1], outExt[0]); break;
    default: out = flatOut.reshape(outExt[3], outExt[2], outExt[1], outExt[0]); break;
    }
    return out.empty() ? -100 : 0;
}

} // namespace ncnn
