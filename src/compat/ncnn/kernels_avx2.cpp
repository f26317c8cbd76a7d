// Compiled with -mavx2 -mfma (see CMakeLists.txt); only called when the CPU has both.
#include "kernels.h"

#define KR_ISA_NAMESPACE avx2
#define KR_ISA_NAME "avx2"
#include "kernels_isa.h"
