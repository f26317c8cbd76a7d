/*
 * Multiplies two blobs as stacks of matrices, repeating a batch extent of 1 to fit the other
 * input. forward sends a 1-D second input to matvec; for the rest it views both inputs through
 * stackOf, checks the inner and batch extents, creates the output and calls matmul_2d once per
 * matrix pair.
 */
#include "matmul.h"

#include "layer_common.h"
#include "matmul_util.h"

namespace ncnn {

namespace {

// A blob seen as a stack of matrices: rows x cols each, batch extents (d, c).
struct MatrixStack
{
    const float* p;
    int rows, cols;
    int bd, bc;
    size_t dStep, cStep;

    // Dropping the offset for an extent of 1 is what repeats that matrix for each index of the
    // other stack.
    const float* at(int z, int q) const
    {
        return p + (bd == 1 ? 0 : dStep * z) + (bc == 1 ? 0 : cStep * q);
    }
};

MatrixStack stackOf(const Mat& m)
{
    MatrixStack s;
    s.p = (const float*)m.data;
    s.rows = m.dims == 1 ? 1 : m.h;
    s.cols = m.w;
    s.bd = m.dims == 4 ? m.d : 1;
    s.bc = m.dims >= 3 ? m.c : 1;
    s.dStep = (size_t)m.w * m.h;
    s.cStep = m.cstep;
    return s;
}

} // namespace

MatMul::MatMul() : transB(0) {}

int MatMul::load_param(const ParamDict& pd)
{
    transB = pd.get(kTransB, 0);
    return 0;
}

int MatMul::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.size() != 2 || top_blobs.size() != 1)
        return -1;
    const Mat& A = bottom_blobs[0];
    const Mat& B = bottom_blobs[1];
    if (A.empty() || B.empty() || A.elemsize != 4 || B.elemsize != 4)
        return -1;
    Mat& out = top_blobs[0];

    if (B.dims == 1)
    {
        // B is a column of K: [K] -> [1] for a vector A, [M] for a matrix.
        if (A.dims > 2 || A.w != B.w)
            return -1;
        int m = A.dims == 1 ? 1 : A.h;
        out.create(m);
        if (out.empty())
            return -100;
        matvec((const float*)A.data, m, A.w, (const float*)B.data, 0, (float*)out.data, opt);
        return 0;
    }

    MatrixStack a = stackOf(A);
    MatrixStack b = stackOf(B);
    const int M = a.rows, K = a.cols;
    const int N = transB ? b.rows : b.cols;
    if ((transB ? b.cols : b.rows) != K)
        return -1;
    if ((a.bd != b.bd && a.bd != 1 && b.bd != 1) || (a.bc != b.bc && a.bc != 1 && b.bc != 1))
        return -1;
    // The check above leaves equal extents or a 1 on one side, so the larger is the result's: c of
    // 1 and 8 gives 8, while 2 and 8 has already failed.
    const int od = a.bd > b.bd ? a.bd : b.bd;
    const int oc = a.bc > b.bc ? a.bc : b.bc;
    const int rank = A.dims > B.dims ? A.dims : B.dims;
    // A vector times a single matrix loses its row axis, so the result is [N]; against a 3-D or
    // 4-D blob it keeps a height of 1.
    if (A.dims == 1 && rank == 2)
        out.create(N);
    else if (rank == 2)
        out.create(N, M);
    else if (rank == 3)
        out.create(N, M, oc);
    else
        out.create(N, M, od, oc);
    if (out.empty())
        return -100;
    size_t outC = rank >= 3 ? out.cstep : 0;
    for (int q = 0; q < oc; q++)
    {
        for (int z = 0; z < od; z++)
        {
            float* c = (float*)out.data + outC * q + (size_t)N * M * z;
            int ret = matmul_2d(a.at(z, q), K, M, K, b.at(z, q), b.cols, transB, N, c, N, opt);
            if (ret)
                return ret;
        }
    }
    return 0;
}

} // namespace ncnn
