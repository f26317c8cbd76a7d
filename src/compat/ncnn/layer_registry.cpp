#include "layer.h"
#include "layer/absval.h"
#include "layer/binaryop.h"
#include "layer/clip.h"
#include "layer/convolution.h"
#include "layer/convolutiondepthwise.h"
#include "layer/dropout.h"
#include "layer/elu.h"
#include "layer/gelu.h"
#include "layer/hardsigmoid.h"
#include "layer/hardswish.h"
#include "layer/input.h"
#include "layer/mish.h"
#include "layer/noop.h"
#include "layer/pooling.h"
#include "layer/relu.h"
#include "layer/sigmoid.h"
#include "layer/split.h"
#include "layer/swish.h"
#include "layer/tanh.h"

namespace ncnn {

Layer* create_layer_builtin(int index)
{
    switch (index)
    {
    case 0: return new AbsVal;
    case 6: return new Convolution;
    case 9: return new Dropout;
    case 11: return new ELU;
    case 16: return new Input;
    case 21: return new Pooling;
    case 26: return new ReLU;
    case 30: return new Sigmoid;
    case 33: return new Split;
    case 35: return new TanH;
    case 40: return new BinaryOp;
    case 42: return new ConvolutionDepthWise;
    case 54: return new Clip;
    case 65: return new HardSigmoid;
    case 67: return new HardSwish;
    case 68: return new Noop;
    case 71: return new Mish;
    case 73: return new Swish;
    case 80: return new GELU;
    default: return 0;
    }
}

} // namespace ncnn
