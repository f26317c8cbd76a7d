#ifndef NCNN_CPU_H
#define NCNN_CPU_H

namespace ncnn {

// Logical processors.
int get_cpu_count();
// OpenMP thread count for the calling thread's next parallel regions.
int get_omp_num_threads();
void set_omp_num_threads(int num_threads);

// Instruction sets the vector kernels can use.
int cpu_support_x86_avx2();
int cpu_support_x86_fma();
int cpu_support_x86_avx512f();

} // namespace ncnn

#endif // NCNN_CPU_H
