#ifndef NCNN_PARALLEL_H
#define NCNN_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include "option.h"

namespace ncnn {

// The thread count for a loop of the given work (roughly one unit per 0.1 ns of one core): as
// many threads as get a worthwhile share each, at most six and at most the count of opt.
// Waking a thread costs a few microseconds, a thread with little to do mostly waits for the
// others, and one layer on many cores moves its data between their caches, which costs CPU
// time the user's other programs could have had.
int parallel_threads(const Option& opt, int64_t work);

// A piece of a parallel loop: runs items [begin, end).
typedef void (*ParallelTask)(const void* ctx, int64_t begin, int64_t end);

// Runs task over [0, n) in chunks of grain items on up to nt threads, the calling thread among
// them, and returns when every chunk is done: 0, or -100 when a chunk threw (std::bad_alloc
// from a body that allocates; the chunks not yet begun are then skipped). The threads are one
// pool kept for the life of the process: between loops they spin for a few microseconds, then
// sleep on a futex (WaitOnAddress on Windows 8 and later, which under Wine needs no server
// round trip; events and the pthread emulation do; a slim lock and condition variable where the
// system lacks it). A call from inside a loop, or while another thread's loop holds the pool,
// runs on the calling thread alone.
int parallel_run(int nt, int64_t n, int64_t grain, ParallelTask task, const void* ctx);

// Runs body(i) for i in [0, n) on up to nt threads; 0, or -100 as parallel_run.
template<typename Index, typename Body>
inline int parallel_for(int nt, Index n, const Body& body)
{
    if (nt <= 1 || n <= 1)
    {
        try
        {
            for (Index i = 0; i < n; i++)
                body(i);
        }
        catch (...)
        {
            return -100;
        }
        return 0;
    }
    return parallel_run(nt, (int64_t)n, 1, [](const void* ctx, int64_t begin, int64_t end) {
        const Body& b = *(const Body*)ctx;
        for (int64_t i = begin; i < end; i++)
            b((Index)i);
    }, &body);
}

// A piece of a split loop: runs item with loops of its own on up to threads threads.
typedef void (*SplitTask)(const void* ctx, int64_t item, int threads);

// Runs task for every item of [0, n) side by side on up to nt threads, the threads shared out
// among the items that run at once: the loops an item starts get a pool of their own with its
// share of them (nt / min(n, nt), at least 1; with fewer items than threads and weights given,
// in proportion to weights[i], at least 1 each), so that a few large items (the lines of a
// frame) use every thread without waking all of them for each small loop. One item gets all
// nt. 0, or -100 when an item threw (as parallel_run).
int parallel_split_run(int nt, int64_t n, SplitTask task, const void* ctx, const int64_t* weights = 0);

// body(i, threads) for i in [0, n), as parallel_split_run.
template<typename Index, typename Body>
inline int parallel_split(int nt, Index n, const Body& body, const int64_t* weights = 0)
{
    return parallel_split_run(nt, (int64_t)n, [](const void* ctx, int64_t i, int threads) {
        (*(const Body*)ctx)((Index)i, threads);
    }, &body, weights);
}

// A buffer of at least bytes for the calling thread, kept until its next call (or the thread's
// end): scratch space for the innermost kernels, which never nest. 0 when out of memory.
void* parallel_scratch(size_t bytes);

// The number of threads the pool has started so far (the calling thread not counted).
int parallel_pool_size();

// The threads started so far by every pool: the main one and those of split loops' items.
int parallel_threads_started();

// How idle threads sleep: kParallelWaitFutex (the futex, or WaitOnAddress found at run time) or
// kParallelWaitLock (a lock and condition variable, where WaitOnAddress is missing, or forced by
// the environment variable ZAVORA_TEST_POOL_WAIT=lock, read once, so that tests cover both).
enum ParallelWait
{
    kParallelWaitFutex = 0,
    kParallelWaitLock = 1
};
ParallelWait parallel_wait_kind();

} // namespace ncnn

#endif // NCNN_PARALLEL_H
