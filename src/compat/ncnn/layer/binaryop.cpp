/*
 * Applies one of a fixed set of two-argument float operations, either between a blob and a stored
 * scalar or between two blobs with broadcasting. load_param picks the form: the scalar form runs
 * in place through forward_inplace, the two-blob form through forward. There both operands become
 * 4-D views with stride 0 on a broadcast axis, so the same loop serves equal and mixed ranks. Each
 * operation is a small functor passed as a template argument, which keeps the switch on op_type
 * outside the loops.
 */
#include "binaryop.h"

#include <math.h>

#include "layer_common.h"
#include "../parallel.h"

namespace ncnn {

namespace {

struct OpAdd { float operator()(float a, float b) const { return a + b; } };
struct OpSub { float operator()(float a, float b) const { return a - b; } };
struct OpMul { float operator()(float a, float b) const { return a * b; } };
struct OpDiv { float operator()(float a, float b) const { return a / b; } };
struct OpMax { float operator()(float a, float b) const { return a > b ? a : b; } };
struct OpMin { float operator()(float a, float b) const { return a < b ? a : b; } };
struct OpPow { float operator()(float a, float b) const { return powf(a, b); } };
// The R forms swap the operands, which lets a stored scalar stand on the left: element 3 with
// scalar 1 gives 1 - 3 = -2.
struct OpRSub { float operator()(float a, float b) const { return b - a; } };
struct OpRDiv { float operator()(float a, float b) const { return b / a; } };
struct OpRPow { float operator()(float a, float b) const { return powf(b, a); } };
struct OpAtan2 { float operator()(float a, float b) const { return atan2f(a, b); } };
struct OpRAtan2 { float operator()(float a, float b) const { return atan2f(b, a); } };
struct OpFmod { float operator()(float a, float b) const { return fmodf(a, b); } };
struct OpRFmod { float operator()(float a, float b) const { return fmodf(b, a); } };
struct OpLogAddExp
{
    float operator()(float a, float b) const
    {
        float hi = a > b ? a : b;
        float lo = a > b ? b : a;
        // For finite inputs lo - hi is at most 0, so expf stays within 1 and cannot overflow. Two
        // inputs of 100 give 100 + log(2), about 100.69, where expf(100) alone would be infinite
        // in float.
        return hi + log1pf(expf(lo - hi));
    }
};
struct OpFloorDiv { float operator()(float a, float b) const { return floorf(a / b); } };
struct OpRFloorDiv { float operator()(float a, float b) const { return floorf(b / a); } };
// remainderf rounds the quotient to the nearest integer, so 5 and 3 give 5 - 2 * 3 = -1, where
// fmodf truncates it and gives 2.
struct OpRemainder { float operator()(float a, float b) const { return remainderf(a, b); } };
struct OpRRemainder { float operator()(float a, float b) const { return remainderf(b, a); } };

// One operand seen as a 4-D [w, h, d, c] view with element strides (0 where broadcast).
struct Operand
{
    const float* p;
    int ext[4];
    size_t stride[4];
};

template<class Op>
void scalarLoop(Mat& m, float b, const Option& opt)
{
    Op op;
    size_t plane = (size_t)m.w * m.h * m.d;
    int nt = loop_threads(opt, (int64_t)(plane * m.c) * 2);
    parallel_for(nt, (int)m.c, [&](int q) {
        float* p = (float*)m.data + m.cstep * q;
        for (size_t i = 0; i < plane; i++)
            p[i] = op(p[i], b);
    });
}

template<class Op>
void broadcastLoop(const Operand& A, const Operand& B, Mat& out, const int* ext, const Option& opt)
{
    Op op;
    // About 0.4 ns an element (two loads and a store, strided for a broadcast operand).
    int nt = loop_threads(opt, (int64_t)ext[0] * ext[1] * ext[2] * ext[3] * 4);
    parallel_for(nt, (int)ext[3], [&](int q) {
        float* o = (float*)out.data + out.cstep * q;
        for (int z = 0; z < ext[2]; z++)
        {
            for (int y = 0; y < ext[1]; y++)
            {
                const float* a = A.p + A.stride[3] * q + A.stride[2] * z + A.stride[1] * y;
                const float* b = B.p + B.stride[3] * q + B.stride[2] * z + B.stride[1] * y;
                int w = ext[0];
                // The strides along x pick the inner loop. A stride of 1 walks the row; a stride
                // of 0 repeats one value, which is read once before the loop.
                if (A.stride[0] && B.stride[0])
                {
                    for (int x = 0; x < w; x++)
                        o[x] = op(a[x], b[x]);
                }
                else if (A.stride[0])
                {
                    float bv = b[0];
                    for (int x = 0; x < w; x++)
                        o[x] = op(a[x], bv);
                }
                else if (B.stride[0])
                {
                    float av = a[0];
                    for (int x = 0; x < w; x++)
                        o[x] = op(av, b[x]);
                }
                else
                {
                    float v = op(a[0], b[0]);
                    for (int x = 0; x < w; x++)
                        o[x] = v;
                }
                // Output rows of a channel lie back to back; cstep applies only between channels.
                o += w;
            }
        }
    });
}

// The operand in its own rank: natural strides.
void natural(const Mat& m, Operand& r)
{
    r.p = (const float*)m.data;
    r.ext[0] = m.w;
    r.ext[1] = m.h;
    r.ext[2] = m.d;
    r.ext[3] = m.c;
    r.stride[0] = 1;
    r.stride[1] = (size_t)m.w;
    r.stride[2] = (size_t)m.w * m.h;
    // Below rank 3 there is no channel axis to step along; from rank 3 up, channels are cstep
    // apart, which can exceed w * h * d.
    r.stride[3] = m.dims >= 3 ? m.cstep : 0;
}

// Lines a lower-rank operand x up with the outer axes of the higher-rank y.
void promote(const Mat& x, const Mat& y, Operand& r)
{
    natural(x, r);
    if (x.dims >= y.dims)
        return;
    for (int i = 0; i < 4; i++)
    {
        // Starts from a fully broadcast view, so an axis the cases below leave alone repeats a
        // single value.
        r.ext[i] = 1;
        r.stride[i] = 0;
    }
    int od = y.dims;
    if (x.dims == 1)
    {
        int outer = od == 2 ? y.h : y.c;
        int axis = od == 2 ? 1 : 3;
        // A vector as long as the outermost axis gives one value per row or channel; otherwise it
        // runs along the width. With 8 channels and a width of 8, a vector of 8 goes to the
        // channels.
        if (x.w == outer)
        {
            r.ext[axis] = x.w;
            r.stride[axis] = 1;
        }
        else
        {
            r.ext[0] = x.w;
            r.stride[0] = 1;
        }
    }
    else if (x.dims == 2 && od == 3)
    {
        // The columns of x go with the rows of y and its rows with the channels: a matrix 5 wide
        // and 8 high fits a blob with h = 5 and c = 8, and repeats over the width.
        r.ext[1] = x.w;
        r.stride[1] = 1;
        r.ext[3] = x.h;
        r.stride[3] = (size_t)x.w;
    }
    else if (x.dims == 2 && od == 4)
    {
        r.ext[2] = x.w;
        r.stride[2] = 1;
        r.ext[3] = x.h;
        r.stride[3] = (size_t)x.w;
    }
    else if (x.dims == 3 && od == 4)
    {
        r.ext[1] = x.w;
        r.stride[1] = 1;
        r.ext[2] = x.h;
        r.stride[2] = (size_t)x.w;
        r.ext[3] = x.c;
        r.stride[3] = x.cstep;
    }
}

template<class Op>
int dispatchScalar(Mat& m, float b, const Option& opt)
{
    scalarLoop<Op>(m, b, opt);
    return 0;
}

// Lists the pairs of operation code and functor once for both switches; each switch defines X as
// its own kind of case and undefines it afterwards. A new operation needs a row here and a code
// inside the range load_param accepts.
#define NCNN_BINARY_OPS(X)                   \
    X(BinaryOp::Operation_ADD, OpAdd)        \
    X(BinaryOp::Operation_SUB, OpSub)        \
    X(BinaryOp::Operation_MUL, OpMul)        \
    X(BinaryOp::Operation_DIV, OpDiv)        \
    X(BinaryOp::Operation_MAX, OpMax)        \
    X(BinaryOp::Operation_MIN, OpMin)        \
    X(BinaryOp::Operation_POW, OpPow)        \
    X(BinaryOp::Operation_RSUB, OpRSub)      \
    X(BinaryOp::Operation_RDIV, OpRDiv)      \
    X(BinaryOp::Operation_RPOW, OpRPow)      \
    X(BinaryOp::Operation_ATAN2, OpAtan2)    \
    X(BinaryOp::Operation_RATAN2, OpRAtan2)  \
    X(BinaryOp::Operation_FMOD, OpFmod)      \
    X(BinaryOp::Operation_RFMOD, OpRFmod)    \
    X(BinaryOp::Operation_LOGADDEXP, OpLogAddExp) \
    X(BinaryOp::Operation_FLOORDIV, OpFloorDiv) \
    X(BinaryOp::Operation_RFLOORDIV, OpRFloorDiv) \
    X(BinaryOp::Operation_REMAINDER, OpRemainder) \
    X(BinaryOp::Operation_RREMAINDER, OpRRemainder)

} // namespace

BinaryOp::BinaryOp() : op_type(0), with_scalar(0), b(0.f) {}

int BinaryOp::load_param(const ParamDict& pd)
{
    op_type = pd.get(kOpType, 0);
    with_scalar = pd.get(kWithScalar, 0);
    b = pd.get(kB, 0.f);
    if (op_type < Operation_ADD || op_type > Operation_RREMAINDER)
        return -1;
    // Both flags depend on the loaded parameters: with a scalar there is a single input, and it
    // can be overwritten.
    one_blob_only = with_scalar != 0;
    support_inplace = with_scalar != 0;
    return 0;
}

int BinaryOp::forward_inplace(Mat& m, const Option& opt) const
{
    if (m.empty() || m.elemsize != 4)
        return -1;
    switch (op_type)
    {
#define X(code, F) \
    case code: return dispatchScalar<F>(m, b, opt);
        NCNN_BINARY_OPS(X)
#undef X
    default: return -1;
    }
}

int BinaryOp::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (bottom_blobs.size() != 2 || top_blobs.size() != 1)
        return -1;
    const Mat& a = bottom_blobs[0];
    const Mat& bb = bottom_blobs[1];
    if (a.empty() || bb.empty() || a.elemsize != 4 || bb.elemsize != 4)
        return -1;
    Operand A, B;
    promote(a, bb, A);
    promote(bb, a, B);
    int dims = a.dims > bb.dims ? a.dims : bb.dims;
    int ext[4];
    for (int i = 0; i < 4; i++)
    {
        // Extents must match or one of them must be 1: 5 against 1 gives 5, 5 against 3 fails. An
        // extent of 1 also gets stride 0, so operands of equal rank broadcast by the same rule as
        // promoted ones.
        int ea = A.ext[i], eb = B.ext[i];
        if (ea != eb && ea != 1 && eb != 1)
            return -1;
        ext[i] = ea > eb ? ea : eb;
        if (A.ext[i] == 1)
            A.stride[i] = 0;
        if (B.ext[i] == 1)
            B.stride[i] = 0;
    }
    Mat& out = top_blobs[0];
    switch (dims)
    {
    case 1: out.create(ext[0]); break;
    case 2: out.create(ext[0], ext[1]); break;
    case 3: out.create(ext[0], ext[1], ext[3]); break;
    default: out.create(ext[0], ext[1], ext[2], ext[3]); break;
    }
    if (out.empty())
        return -100;
    switch (op_type)
    {
#define X(code, F)                                   \
    case code:                                       \
        broadcastLoop<F>(A, B, out, ext, opt);       \
        return 0;
        NCNN_BINARY_OPS(X)
#undef X
    default: return -1;
    }
}

} // namespace ncnn
