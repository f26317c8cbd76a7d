/*
 * Builds the shared kernels in namespace sse2; the compiler flags, not this name, select the
 * vector width.
 */
#include "kernels.h"

#define KR_ISA_NAMESPACE sse2
#define KR_ISA_NAME "sse2"
#include "kernels_isa.h"
