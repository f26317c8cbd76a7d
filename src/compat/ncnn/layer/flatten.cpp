/*
 * Copies a non-empty blob of 4-byte elements into a dense vector; other input returns -1, an empty
 * result -100.
 */
#include "flatten.h"

#include "layer_common.h"

namespace ncnn {

Flatten::Flatten()
{
    one_blob_only = true;
}

int Flatten::forward(const Mat& bottom_blob, Mat& top_blob, const Option&) const
{
    if (bottom_blob.empty() || bottom_blob.elemsize != 4)
        return -1;
    top_blob = flatten_dense(bottom_blob);
    return top_blob.empty() ? -100 : 0;
}

} // namespace ncnn
