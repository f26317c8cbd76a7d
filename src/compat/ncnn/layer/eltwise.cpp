/*
 * Folds two or more float blobs of identical shape into one. forward() checks the inputs against
 * the first one, creates the output, then works channel by channel: the first input is written to
 * the output and the others are combined into it one at a time. The operation and the coefficients
 * are those stored by load_param().
 */
#include "eltwise.h"

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

Eltwise::Eltwise() : op_type(0) {}

int Eltwise::load_param(const ParamDict& pd)
{
    op_type = pd.get(kOpType, 0);
    coeffs = pd.get(kCoeffs, Mat());
    return op_type >= Operation_PROD && op_type <= Operation_MAX ? 0 : -1;
}

int Eltwise::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.size() < 2 || top_blobs.size() != 1)
        return -1;
    const Mat& a = bottom_blobs[0];
    for (size_t i = 0; i < bottom_blobs.size(); i++)
    {
        const Mat& b = bottom_blobs[i];
        if (b.empty() || b.elemsize != 4 || b.dims != a.dims || b.w != a.w || b.h != a.h || b.d != a.d || b.c != a.c)
            return -1;
    }
    // Coefficients count only for a sum; a product or maximum ignores them. They are indexed by
    // input number, so there must be at least one per input.
    const bool weighted = op_type == Operation_SUM && !coeffs.empty();
    if (weighted && coeffs.w < (int)bottom_blobs.size())
        return -1;
    Mat& out = top_blobs[0];
    out.create_like(a);
    if (out.empty())
        return -100;
    const float* cf = weighted ? (const float*)coeffs.data : 0;
    const size_t plane = (size_t)a.w * a.h * a.d;
    int nt = loop_threads(opt, (int64_t)(plane * a.c * bottom_blobs.size()));
    return parallel_for(nt, (int)a.c, [&](int q) {
        float* o = (float*)out.data + out.cstep * q;
        const float* s0 = (const float*)a.data + a.cstep * q;
        // The first input seeds the output and is scaled here because the loop below starts at
        // input 1. Values 2 and 3 with coefficients 0.5 and 2 give 1, then 1 + 6 = 7.
        for (size_t i = 0; i < plane; i++)
            o[i] = cf ? s0[i] * cf[0] : s0[i];
        for (size_t b = 1; b < bottom_blobs.size(); b++)
        {
            const float* s = (const float*)bottom_blobs[b].data + bottom_blobs[b].cstep * q;
            if (op_type == Operation_PROD)
                for (size_t i = 0; i < plane; i++)
                    o[i] *= s[i];
            else if (op_type == Operation_MAX)
                for (size_t i = 0; i < plane; i++)
                    o[i] = s[i] > o[i] ? s[i] : o[i];
            else if (cf)
                for (size_t i = 0; i < plane; i++)
                    o[i] += s[i] * cf[b];
            else
                for (size_t i = 0; i < plane; i++)
                    o[i] += s[i];
        }
    });
}

} // namespace ncnn
