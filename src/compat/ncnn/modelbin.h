#ifndef NCNN_MODELBIN_H
#define NCNN_MODELBIN_H

#include "mat.h"

namespace ncnn {

class DataReader;

// Source of layer weights, consumed in file order. type 0: a tag word announces the storage
// (fp32, fp16, quantization table); type 1: raw fp32 without a tag. An empty Mat means failure.
class ModelBin
{
public:
    ModelBin();
    virtual ~ModelBin();
    virtual Mat load(int w, int type) const = 0;
    Mat load(int w, int h, int type) const;
    Mat load(int w, int h, int c, int type) const;
    Mat load(int w, int h, int d, int c, int type) const;
};

class ModelBinFromDataReader : public ModelBin
{
public:
    explicit ModelBinFromDataReader(const DataReader& dr);
    Mat load(int w, int type) const override;

private:
    const DataReader& dr;
};

// Hands out the given blobs in order, ignoring the requested storage type.
class ModelBinFromMatArray : public ModelBin
{
public:
    explicit ModelBinFromMatArray(const Mat* weights);
    Mat load(int w, int type) const override;

private:
    mutable const Mat* weights;
};

float float16_to_float32(unsigned short value);
unsigned short float32_to_float16(float value);

} // namespace ncnn

#endif // NCNN_MODELBIN_H
