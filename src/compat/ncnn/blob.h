#ifndef NCNN_BLOB_H
#define NCNN_BLOB_H

#include <string>

namespace ncnn {

// A tensor slot of the network graph: one producer layer and the last layer that reads it.
class Blob
{
public:
    Blob() : producer(-1), consumer(-1) {}

    std::string name;
    int producer;
    int consumer;
};

} // namespace ncnn

#endif // NCNN_BLOB_H
