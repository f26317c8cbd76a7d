#ifndef NCNN_PARALLEL_H
#define NCNN_PARALLEL_H

#include <stdint.h>

#include "option.h"

namespace ncnn {

// The thread count for a loop of the given work (roughly one unit per 0.1 ns of one core):
// either 1 or the full count of opt. A parallel region pays for waking its team, measured once
// per team size (under Wine a wake-up goes through the wineserver: ~0.2 ms per thread, against
// a few microseconds natively), so a loop goes parallel only when that saves time. Team sizes
// other than the full one are avoided: libgomp reuses its last team only for the same size.
int parallel_threads(const Option& opt, int64_t work);

// The measured cost of entering and leaving an empty region of nt threads, in nanoseconds.
double parallel_region_cost_ns(int nt);

// Runs body(i) for i in [0, n) on nt threads. One thread runs inline: even a one-thread region
// makes libgomp create and destroy its team's semaphores, which under Wine costs ~0.4 ms.
template<typename Index, typename Body>
inline void parallel_for(int nt, Index n, const Body& body)
{
    if (nt <= 1 || n <= 1)
    {
        for (Index i = 0; i < n; i++)
            body(i);
        return;
    }
#pragma omp parallel for num_threads(nt)
    for (Index i = 0; i < n; i++)
        body(i);
}

} // namespace ncnn

#endif // NCNN_PARALLEL_H
