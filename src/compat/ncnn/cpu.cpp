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
    if (num_threads > 0)
        omp_set_num_threads(num_threads);
}

int cpu_support_x86_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const int ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return ok;
#else
    return 0;
#endif
}

int cpu_support_x86_fma()
{
#if defined(__x86_64__) || defined(__i386__)
    static const int ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") ? 1 : 0;
    }();
    return ok;
#else
    return 0;
#endif
}

} // namespace ncnn
