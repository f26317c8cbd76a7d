/*
 * Reports processor and OpenMP thread counts and tests for x86 vector instruction sets.
 */
#include "cpu.h"

#include <omp.h>

namespace ncnn {

int get_cpu_count()
{
    return omp_get_num_procs();
}

int get_omp_num_threads()
{
    return omp_get_max_threads();
}

void set_omp_num_threads(int num_threads)
{
    // Zero and negative counts are ignored and leave the current setting in place.
    if (num_threads > 0)
        omp_set_num_threads(num_threads);
}

// 1 when the CPU and the operating system support the feature (a string literal).
#if defined(__x86_64__) || defined(__i386__)
#define KR_CPU_FEATURE(name)                                     \
    static const int ok = [] {                                   \
        __builtin_cpu_init();                                    \
        return __builtin_cpu_supports(name) ? 1 : 0;             \
    }();                                                         \
    return ok
#else
// On other processors every feature reads as absent.
#define KR_CPU_FEATURE(name) return 0
#endif

int cpu_support_x86_avx2()
{
    // The macro supplies the whole body including the return. On x86 its static local runs the
    // test once per function and keeps the answer.
    KR_CPU_FEATURE("avx2");
}

int cpu_support_x86_fma()
{
    KR_CPU_FEATURE("fma");
}

int cpu_support_x86_avx512f()
{
    KR_CPU_FEATURE("avx512f");
}

} // namespace ncnn
