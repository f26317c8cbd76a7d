#ifndef NCNN_OPTION_H
#define NCNN_OPTION_H

namespace ncnn {

class Option
{
public:
    Option();

    // Drop intermediate blobs as soon as their consumer has run.
    bool lightmode;
    // Threads for layer loops; 0 follows omp_set_num_threads of the calling thread.
    int num_threads;
    // Off selects the plain reference kernels for convolution, matrix products and the
    // exp-based activations (sigmoid, swish, softmax).
    bool use_sgemm_convolution;
    bool use_winograd_convolution;
    // Accepted for source compatibility; this runtime always computes in fp32 without packing.
    bool use_packing_layout;
    bool use_fp16_packed;
    bool use_fp16_storage;
    bool use_fp16_arithmetic;
    bool use_bf16_storage;
    bool use_int8_inference;
    bool use_vulkan_compute;
    int openmp_blocktime;
};

// The thread count a loop should use under this option.
int get_num_threads(const Option& opt);

} // namespace ncnn

#endif // NCNN_OPTION_H
