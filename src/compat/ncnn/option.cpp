/*
 * Supplies the defaults of Option and turns its thread setting into a count of at least one.
 */
#include "option.h"

#include <omp.h>

namespace ncnn {

Option::Option()
    : lightmode(true), num_threads(0), use_sgemm_convolution(true), use_winograd_convolution(true),
      use_packing_layout(false), use_fp16_packed(false), use_fp16_storage(false), use_fp16_arithmetic(false),
      use_bf16_storage(false), use_int8_inference(false), use_vulkan_compute(false), openmp_blocktime(20)
{
}

int get_num_threads(const Option& opt)
{
    // A positive setting wins; 0 or a negative one takes OpenMP's limit.
    int n = opt.num_threads > 0 ? opt.num_threads : omp_get_max_threads();
    return n > 0 ? n : 1;
}

} // namespace ncnn
