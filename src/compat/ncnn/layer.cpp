/*
 * Gives layers their fallback behaviour and turns a type name or index into a layer object. The
 * default loading and pipeline steps succeed without doing anything, so a subclass overrides just
 * what it needs. The default forward clones its input and passes the clone to forward_inplace.
 * Creation by name looks up the index in the name table, then asks create_layer_builtin for the
 * object and stamps it with index and name.
 */
#include "layer.h"

#include <string.h>

namespace ncnn {

Layer::Layer() : one_blob_only(false), support_inplace(false), typeindex(-1) {}
Layer::~Layer() {}

int Layer::load_param(const ParamDict&)
{
    return 0;
}

int Layer::load_model(const ModelBin&)
{
    return 0;
}

int Layer::create_pipeline(const Option&)
{
    return 0;
}

int Layer::destroy_pipeline(const Option&)
{
    return 0;
}

// A layer that leaves support_inplace false has to override the forward overload it is called
// through; otherwise it gets -1. The list and single-blob forms do not fall back on each other.
int Layer::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const
{
    if (!support_inplace)
        return -1;
    top_blobs.resize(bottom_blobs.size());
    for (size_t i = 0; i < bottom_blobs.size(); i++)
    {
        top_blobs[i] = bottom_blobs[i].clone();
        // -100 reports a clone that came back empty; blobs cloned before it stay in top_blobs.
        if (top_blobs[i].empty())
            return -100;
    }
    return forward_inplace(top_blobs, opt);
}

int Layer::forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const
{
    if (!support_inplace)
        return -1;
    top_blob = bottom_blob.clone();
    if (top_blob.empty())
        return -100;
    return forward_inplace(top_blob, opt);
}

// Reached when a layer sets support_inplace but does not override this overload, so the mismatch
// shows up as an error code.
int Layer::forward_inplace(std::vector<Mat>&, const Option&) const
{
    return -1;
}

int Layer::forward_inplace(Mat&, const Option&) const
{
    return -1;
}

namespace {

// The binary format's type indices, in order.
const char* const kLayerTypeNames[] = {
    "AbsVal", "ArgMax", "BatchNorm", "Bias", "BNLL", "Concat", "Convolution", "Crop",
    "Deconvolution", "Dropout", "Eltwise", "ELU", "Embed", "Exp", "Flatten", "InnerProduct",
    "Input", "Log", "LRN", "MemoryData", "MVN", "Pooling", "Power", "PReLU",
    "Proposal", "Reduction", "ReLU", "Reshape", "ROIPooling", "Scale", "Sigmoid", "Slice",
    "Softmax", "Split", "SPP", "TanH", "Threshold", "Tile", "RNN", "LSTM",
    "BinaryOp", "UnaryOp", "ConvolutionDepthWise", "Padding", "Squeeze", "ExpandDims", "Normalize", "Permute",
    "PriorBox", "DetectionOutput", "Interp", "DeconvolutionDepthWise", "ShuffleChannel", "InstanceNorm", "Clip", "Reorg",
    "YoloDetectionOutput", "Quantize", "Dequantize", "Yolov3DetectionOutput", "PSROIPooling", "ROIAlign", "Packing", "Requantize",
    "Cast", "HardSigmoid", "SELU", "HardSwish", "Noop", "PixelShuffle", "DeepCopy", "Mish",
    "StatisticsPooling", "Swish", "Gemm", "GroupNorm", "LayerNorm", "Softplus", "GRU", "MultiHeadAttention",
    "GELU", "Convolution1D", "Pooling1D", "ConvolutionDepthWise1D", "Convolution3D", "ConvolutionDepthWise3D", "Pooling3D", "MatMul",
    "Deconvolution1D", "DeconvolutionDepthWise1D", "Deconvolution3D", "DeconvolutionDepthWise3D", "Einsum", "DeformableConv2D", "GLU", "Fold",
    "Unfold", "GridSample", "CumulativeSum", "CopyTo", "Erf", "Diag", "CELU", "Shrink",
    "RMSNorm", "Spectrogram", "InverseSpectrogram", "Flip", "SDPA", "RotaryEmbed",
};

// Taken from the table, so a new name is counted by itself. A name's position is its index:
// inserting one in the middle would renumber those after it.
const int kLayerTypeCount = (int)(sizeof(kLayerTypeNames) / sizeof(kLayerTypeNames[0]));

} // namespace

int layer_type_count()
{
    return kLayerTypeCount;
}

const char* layer_type_name(int index)
{
    return (index >= 0 && index < kLayerTypeCount) ? kLayerTypeNames[index] : 0;
}

// The match is exact and case-sensitive: "BNLL" gives 4, while "bnll" or null gives -1.
int layer_to_index(const char* type)
{
    if (!type)
        return -1;
    for (int i = 0; i < kLayerTypeCount; i++)
    {
        if (strcmp(type, kLayerTypeNames[i]) == 0)
            return i;
    }
    return -1;
}

Layer* create_layer_builtin(int index); // layer_registry.cpp

Layer* create_layer(int index)
{
    Layer* layer = create_layer_builtin(index);
    if (layer)
    {
        // The name is read without a range check, so create_layer_builtin has to return null for
        // an index outside the table.
        layer->typeindex = index;
        layer->type = kLayerTypeNames[index];
    }
    return layer;
}

Layer* create_layer(const char* type)
{
    int index = layer_to_index(type);
    return index < 0 ? 0 : create_layer(index);
}

} // namespace ncnn
