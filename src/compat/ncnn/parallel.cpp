#include "parallel.h"

#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace ncnn {

namespace {

// Work units per nanosecond of one core, for the loops' rough work estimates.
const double kUnitsPerNs = 10.0;
// Below this much work a loop never goes parallel (and nothing is measured).
const int64_t kMinParallelWork = (int64_t)1 << 16;
const int kCostSlots = 256;
const int kCostSamples = 9;
const int kWarmRegions = 3;

std::atomic<double> gRegionCost[kCostSlots];
std::mutex gCostLock;

volatile int gSink;

double measure(int nt)
{
    typedef std::chrono::steady_clock Clock;
    double samples[kCostSamples];
    // The first regions start the threads and let those of another team size settle.
    for (int s = -kWarmRegions; s < kCostSamples; s++)
    {
        Clock::time_point t0 = Clock::now();
#pragma omp parallel num_threads(nt)
        {
            gSink = omp_get_thread_num();
        }
        if (s >= 0)
            samples[s] = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }
    // The lower quartile: the usual cost, not that of a moment when another process ran.
    std::sort(samples, samples + kCostSamples);
    return samples[kCostSamples / 4];
}

// GNU OpenMP lets idle threads spin before they sleep: on a busy machine the spinners take the
// cores the working threads need, and under Wine a spinning wait is slower than a sleeping one
// (a region every 2 ms: 2.7 ms of overhead each when passive, 8 ms by default). So threads sleep
// at once unless the user chose a policy. libgomp reads its environment once, in its own
// constructor: on Windows, where it is linked statically, this one of the highest priority runs
// first. (Natively libgomp is a shared library initialised before any code of the executable;
// there the variables must come from the environment.)
#ifdef _WIN32
__attribute__((constructor(101))) void preferPassiveWait()
{
    if (!getenv("OMP_WAIT_POLICY") && !getenv("GOMP_SPINCOUNT"))
        _putenv("OMP_WAIT_POLICY=passive");
}
#endif

} // namespace

double parallel_region_cost_ns(int nt)
{
    if (nt <= 1)
        return 0.0;
    int slot = nt < kCostSlots ? nt : kCostSlots - 1;
    double c = gRegionCost[slot].load(std::memory_order_relaxed);
    if (c > 0.0)
        return c;
    std::lock_guard<std::mutex> guard(gCostLock);
    c = gRegionCost[slot].load(std::memory_order_relaxed);
    if (c <= 0.0)
    {
        c = std::max(measure(nt), 1.0);
        gRegionCost[slot].store(c, std::memory_order_relaxed);
    }
    return c;
}

int parallel_threads(const Option& opt, int64_t work)
{
    int nt = get_num_threads(opt);
    if (nt <= 1 || work < kMinParallelWork || omp_in_parallel())
        return 1;
    // Worth it when the time saved is at least twice the region's cost.
    double serial = (double)work / kUnitsPerNs;
    double saved = serial - serial / nt;
    return saved >= 2.0 * parallel_region_cost_ns(nt) ? nt : 1;
}

} // namespace ncnn
