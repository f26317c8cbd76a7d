// Compiled with -mavx512f -mavx2 -mfma (see CMakeLists.txt); only called when the CPU has all three.
#include "kernels.h"

#define KR_ISA_NAMESPACE avx512
#define KR_ISA_NAME "avx512"
#include "kernels_isa.h"
