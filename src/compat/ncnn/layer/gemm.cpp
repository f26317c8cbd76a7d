/*
 * Multiplies two float matrices and combines the product with an optional third operand.
 * load_param() checks the extents that load_model() then uses to size the constant operands, so it
 * has to run first. forward() takes each operand from the constants or the inputs, copies A and B
 * into dense row-major buffers with their transposes already applied, and multiplies them. A last
 * pass adds C, scales and places each value, transposing the output there if asked. Bad parameters
 * or shapes return -1, failed loads and allocations -100.
 */
#include "gemm.h"

#include <vector>

#include "layer_common.h"
#include "matmul_util.h"

namespace ncnn {

namespace {

const int kMaxConstantExtent = 1 << 20;

// Row-major rows x cols copy of a 2-D operand (3-D uses c as rows), transposed if asked.
int toMatrix(const Mat& m, bool trans, std::vector<float>& out, int* rows, int* cols)
{
    int r, c;
    if (m.dims == 2)
    {
        r = m.h;
        c = m.w;
    }
    else if (m.dims == 3 && m.h == 1)
    {
        r = m.c;
        c = m.w;
    }
    else
        return -1;
    // resize() throws when memory runs out; the exception is turned into the error code the layers
    // return.
    try
    {
        out.resize((size_t)r * c);
    }
    catch (...)
    {
        return -100;
    }
    for (int i = 0; i < r; i++)
    {
        // 3-D rows start cstep floats apart, which can be more than w, so they can't be addressed
        // as one dense plane.
        const float* row = m.dims == 2 ? m.row(i) : (const float*)m.data + m.cstep * i;
        for (int j = 0; j < c; j++)
        {
            // For a 2 x 3 operand, element (0, 2) moves from index 2 to 2 * 2 + 0 = 4 in the 3 x 2
            // result.
            if (trans)
                out[(size_t)j * r + i] = row[j];
            else
                out[(size_t)i * c + j] = row[j];
        }
    }
    *rows = trans ? c : r;
    *cols = trans ? r : c;
    return 0;
}

} // namespace

Gemm::Gemm()
    : alpha(1.f), beta(1.f), transA(0), transB(0), constantA(0), constantB(0), constantC(0), constantM(0), constantN(0),
      constantK(0), constant_broadcast_type_C(0), output_N1M(0), output_transpose(0)
{
}

int Gemm::load_param(const ParamDict& pd)
{
    alpha = pd.get(kAlpha, 1.f);
    beta = pd.get(kBeta, 1.f);
    transA = pd.get(kTransA, 0);
    transB = pd.get(kTransB, 0);
    constantA = pd.get(kConstantA, 0);
    constantB = pd.get(kConstantB, 0);
    constantC = pd.get(kConstantC, 0);
    constantM = pd.get(kConstantM, 0);
    constantN = pd.get(kConstantN, 0);
    constantK = pd.get(kConstantK, 0);
    constant_broadcast_type_C = pd.get(kConstantBroadcastTypeC, 0);
    output_N1M = pd.get(kOutputN1M, 0);
    output_transpose = pd.get(kOutputTranspose, 0);
    if (pd.get(kQuantizeTerm, 0) != 0 || pd.get(kOutputElemtype, 0) != 0)
        return -1;
    if (constant_broadcast_type_C < -1 || constant_broadcast_type_C > 4)
        return -1;
    // An extent is checked only if a constant operand is loaded with it: A uses M and K, B uses N
    // and K, and C depends on its broadcast type.
    bool needM = constantA || (constantC && constant_broadcast_type_C >= 1 && constant_broadcast_type_C <= 3);
    bool needN = constantB || (constantC && (constant_broadcast_type_C == 3 || constant_broadcast_type_C == 4));
    bool needK = constantA || constantB;
    if ((needM && (constantM <= 0 || constantM > kMaxConstantExtent))
            || (needN && (constantN <= 0 || constantN > kMaxConstantExtent))
            || (needK && (constantK <= 0 || constantK > kMaxConstantExtent)))
        return -1;
    return 0;
}

int Gemm::load_model(const ModelBin& mb)
{
    if (constantA)
    {
        // Width comes first in load(). With transA the stored matrix has K rows of M values, which
        // toMatrix() later turns into M rows of K.
        A_data = transA ? mb.load(constantM, constantK, 0) : mb.load(constantK, constantM, 0);
        if (A_data.empty())
            return -100;
    }
    if (constantB)
    {
        B_data = transB ? mb.load(constantK, constantN, 0) : mb.load(constantN, constantK, 0);
        if (B_data.empty())
            return -100;
    }
    // Type -1 means there is no C: C_data stays empty and forward() adds nothing.
    if (constantC && constant_broadcast_type_C != -1)
    {
        switch (constant_broadcast_type_C)
        {
        case 0: C_data = mb.load(1, 0); break;
        case 1: C_data = mb.load(constantM, 0); break;
        case 2: C_data = mb.load(1, constantM, 0); break;
        case 3: C_data = mb.load(constantN, constantM, 0); break;
        default: C_data = mb.load(constantN, 1, 0); break;
        }
        if (C_data.empty())
            return -100;
    }
    return 0;
}

int Gemm::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (top_blobs.size() != 1)
        return -1;
    // The inputs hold only the operands that aren't constant, in the order A, B, C. With a
    // constant B, bottom_blobs[1] is therefore C.
    size_t next = 0;
    Mat A = constantA ? A_data : (next < bottom_blobs.size() ? bottom_blobs[next++] : Mat());
    Mat B = constantB ? B_data : (next < bottom_blobs.size() ? bottom_blobs[next++] : Mat());
    Mat C;
    if (constantC)
        C = C_data;
    else if (next < bottom_blobs.size())
        C = bottom_blobs[next++];
    if (A.empty() || B.empty() || A.elemsize != 4 || B.elemsize != 4)
        return -1;

    std::vector<float> a, b;
    int M, K, Kb, N;
    int ret = toMatrix(A, transA != 0, a, &M, &K);
    if (ret)
        return ret;
    ret = toMatrix(B, transB != 0, b, &Kb, &N);
    if (ret)
        return ret;
    if (K != Kb)
        return -1;

    // C by shape; the later matching rule wins, as in the format.
    int cType = -1;
    // The order of these tests matters when extents coincide: with M = N = 4, a vector of 4 values
    // matches type 1 and then type 4, so it is applied per column. A shape that matches none is an
    // error.
    if (!C.empty())
    {
        if (C.dims == 1 && C.w == 1)
            cType = 0;
        if (C.dims == 1 && C.w == M)
            cType = 1;
        if (C.dims == 1 && C.w == N)
            cType = 4;
        if (C.dims == 2 && C.w == 1 && C.h == M)
            cType = 2;
        if (C.dims == 2 && C.w == N && C.h == M)
            cType = 3;
        if (C.dims == 2 && C.w == N && C.h == 1)
            cType = 4;
        if (cType < 0)
            return -1;
    }

    std::vector<float> ab;
    try
    {
        ab.resize((size_t)M * N);
    }
    catch (...)
    {
        return -100;
    }
    ret = matmul_2d(a.data(), K, M, K, b.data(), N, 0, N, ab.data(), N, opt);
    if (ret)
        return ret;

    Mat& out = top_blobs[0];
    // The N1M form puts each output row in its own channel with height 1.
    if (output_N1M)
        out.create(output_transpose ? M : N, 1, output_transpose ? N : M);
    else
        out.create(output_transpose ? M : N, output_transpose ? N : M);
    if (out.empty())
        return -100;
    const float* c = C.empty() ? 0 : (const float*)C.data;
    for (int i = 0; i < M; i++)
    {
        for (int j = 0; j < N; j++)
        {
            float v = ab[(size_t)i * N + j];
            if (c)
            {
                float cv = 0.f;
                switch (cType)
                {
                case 0: cv = c[0]; break;
                case 1:
                case 2: cv = c[i]; break;
                case 3: cv = c[(size_t)i * N + j]; break;
                default: cv = c[j]; break;
                }
                v += beta * cv;
            }
            // alpha scales C as well as the product: with a product entry of 2, beta 0.5, C 4 and
            // alpha 3, the result is (2 + 0.5 * 4) * 3 = 12.
            v *= alpha;
            size_t r = output_transpose ? (size_t)j : (size_t)i;
            size_t col = output_transpose ? (size_t)i : (size_t)j;
            size_t w = output_transpose ? (size_t)M : (size_t)N;
            // Channels are cstep apart and may be padded, while 2-D rows follow each other at the
            // output width.
            if (output_N1M)
                ((float*)out.data)[out.cstep * r + col] = v;
            else
                ((float*)out.data)[r * w + col] = v;
        }
    }
    return 0;
}

} // namespace ncnn
