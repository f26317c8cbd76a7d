#ifndef NCNN_LAYER_H
#define NCNN_LAYER_H

#include <string>
#include <vector>

#include "mat.h"
#include "modelbin.h"
#include "option.h"
#include "paramdict.h"

namespace ncnn {

// One operation of a network. Parameters and weights are loaded once; forward is const so one
// loaded network can serve several extractors. Every method returns 0 on success.
class Layer
{
public:
    Layer();
    virtual ~Layer();

    virtual int load_param(const ParamDict& pd);
    virtual int load_model(const ModelBin& mb);
    // Called once after the weights are in, to prepare packed copies for the fast kernels.
    virtual int create_pipeline(const Option& opt);
    virtual int destroy_pipeline(const Option& opt);

    // Exactly one bottom and one top.
    bool one_blob_only;
    // Computes in place: forward_inplace is the implementation and forward copies first.
    bool support_inplace;

    virtual int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs, const Option& opt) const;
    virtual int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;
    virtual int forward_inplace(std::vector<Mat>& bottom_top_blobs, const Option& opt) const;
    virtual int forward_inplace(Mat& bottom_top_blob, const Option& opt) const;

    std::string type;
    std::string name;
    int typeindex;
    std::vector<int> bottoms;
    std::vector<int> tops;
};

// Number of built-in layer type indices known to the binary format.
int layer_type_count();
// The type name of an index, or null when out of range.
const char* layer_type_name(int index);
int layer_to_index(const char* type);
// A new layer of the given type, or null when this runtime does not implement it.
Layer* create_layer(int index);
Layer* create_layer(const char* type);

} // namespace ncnn

#endif // NCNN_LAYER_H
