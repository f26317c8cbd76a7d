/*
 * Turns the type index of a layer into a new object of the matching class. The switch is the one
 * place here that ties numbers to classes, so a new layer needs both its header above and a case
 * below. The objects are default-constructed, and their parameters are set afterwards through
 * load_param. Ownership passes to the caller.
 */
#include "layer.h"
#include "layer/absval.h"
#include "layer/batchnorm.h"
#include "layer/binaryop.h"
#include "layer/clip.h"
#include "layer/concat.h"
#include "layer/convolution.h"
#include "layer/convolutiondepthwise.h"
#include "layer/crop.h"
#include "layer/deconvolution.h"
#include "layer/dropout.h"
#include "layer/eltwise.h"
#include "layer/elu.h"
#include "layer/flatten.h"
#include "layer/gelu.h"
#include "layer/gemm.h"
#include "layer/hardsigmoid.h"
#include "layer/hardswish.h"
#include "layer/innerproduct.h"
#include "layer/input.h"
#include "layer/interp.h"
#include "layer/layernorm.h"
#include "layer/matmul.h"
#include "layer/memorydata.h"
#include "layer/mish.h"
#include "layer/noop.h"
#include "layer/permute.h"
#include "layer/pooling.h"
#include "layer/reduction.h"
#include "layer/relu.h"
#include "layer/reshape.h"
#include "layer/sigmoid.h"
#include "layer/slice.h"
#include "layer/softmax.h"
#include "layer/split.h"
#include "layer/squeeze.h"
#include "layer/swish.h"
#include "layer/tanh.h"
#include "layer/unaryop.h"

namespace ncnn {

// Builds the layers this runtime implements, by binary type index.
Layer* create_layer_builtin(int index)
{
    // The numbers identify types in stored models and are not positions in this list, so gaps must
    // stay and cases must not be renumbered.
    switch (index)
    {
    case 0: return new AbsVal;
    case 2: return new BatchNorm;
    case 5: return new Concat;
    case 6: return new Convolution;
    case 7: return new Crop;
    case 8: return new Deconvolution;
    case 9: return new Dropout;
    case 10: return new Eltwise;
    case 11: return new ELU;
    case 14: return new Flatten;
    case 15: return new InnerProduct;
    case 16: return new Input;
    case 19: return new MemoryData;
    case 21: return new Pooling;
    case 25: return new Reduction;
    case 26: return new ReLU;
    case 27: return new Reshape;
    case 30: return new Sigmoid;
    case 31: return new Slice;
    case 32: return new Softmax;
    case 33: return new Split;
    case 35: return new TanH;
    case 40: return new BinaryOp;
    case 41: return new UnaryOp;
    case 42: return new ConvolutionDepthWise;
    case 44: return new Squeeze;
    // ExpandDims has no header of its own; it is declared next to Squeeze in squeeze.h.
    case 45: return new ExpandDims;
    case 47: return new Permute;
    case 50: return new Interp;
    // This class also has no header named after it and comes in through one of the others.
    case 51: return new DeconvolutionDepthWise;
    case 54: return new Clip;
    case 65: return new HardSigmoid;
    case 67: return new HardSwish;
    case 68: return new Noop;
    case 71: return new Mish;
    case 73: return new Swish;
    case 74: return new Gemm;
    case 76: return new LayerNorm;
    case 80: return new GELU;
    case 87: return new MatMul;
    // An index in a gap or beyond the list gives null rather than an exception, so the caller has
    // to test the result before use.
    default: return 0;
    }
}

} // namespace ncnn
