#ifndef NCNN_NET_H
#define NCNN_NET_H

#include <stdio.h>

#include <vector>

#include "blob.h"
#include "datareader.h"
#include "layer.h"
#include "mat.h"
#include "option.h"

namespace ncnn {

class Extractor;

// A network read from the binary parameter stream and its weights. Blobs are addressed by index.
class Net
{
public:
    Net();
    virtual ~Net();

    Option opt;

    // Binary parameter stream; 0 on success. A failure leaves the net empty.
    int load_param_bin(const DataReader& dr);
    int load_param_bin(FILE* fp);
    int load_param_bin(const char* protopath);
    // Weights for the loaded structure, in layer order; 0 on success.
    int load_model(const DataReader& dr);
    int load_model(FILE* fp);
    int load_model(const char* modelpath);
    // Both from memory (binary parameter form); the number of bytes consumed, 0 on failure.
    int load_param(const unsigned char* mem);
    int load_model(const unsigned char* mem);

    void clear();

    // Tops of every Input layer, in layer order.
    const std::vector<int>& input_indexes() const;
    // Produced blobs that no layer reads, in blob order.
    const std::vector<int>& output_indexes() const;

    Extractor create_extractor() const;

    const std::vector<Blob>& blobs() const;
    const std::vector<Layer*>& layers() const;

private:
    friend class Extractor;
    Net(const Net&);
    Net& operator=(const Net&);

    std::vector<Blob> blobs_;
    std::vector<Layer*> layers_;
    std::vector<int> input_indexes_;
    std::vector<int> output_indexes_;
    bool model_loaded_;
};

// One inference pass over a Net: holds a Mat per blob and computes what extract() asks for.
class Extractor
{
public:
    virtual ~Extractor();
    Extractor(const Extractor&);
    Extractor& operator=(const Extractor&);

    void clear();
    void set_light_mode(bool enable);
    void set_num_threads(int num_threads);

    // Feeds a blob (shared, not copied); its producer then never runs. 0 on success.
    int input(int blob_index, const Mat& in);
    // Computes the blob and everything it depends on. 0 on success.
    int extract(int blob_index, Mat& feat, int type = 0);

protected:
    friend class Net;
    explicit Extractor(const Net* net);

private:
    const Net* net;
    std::vector<Mat> blob_mats;
    std::vector<char> fed;
    Option opt;
};

} // namespace ncnn

#endif // NCNN_NET_H
