#include "parallel.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <thread>

#include "cpu.h"
#include "mat.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ncnn {

namespace {

// Work units per nanosecond of one core, for the loops' rough work estimates.
const double kUnitsPerNs = 10.0;
// The least work worth a thread of its own (~75 us), and the most threads one loop takes.
// Waking a thread costs a few microseconds of CPU time on each side, a short share is mostly
// waiting for the slowest thread, and a layer spread over many cores moves its weights and
// blobs between their caches: past about six threads a layer of the OCR networks' sizes
// gains little (a 480 -> 480 1x1 at 81x6: 3.0x at 4 threads, 3.8x at 8, 5.8x at 15) and
// every thread more costs CPU time the user's other programs could have had. Most layers of
// a pass take 0.1-0.6 ms, so the share must be small for them to get a second thread at all.
// Measured on the OCR bands at 15 threads under Wine (chs, eng, jap medians of five rounds):
// 200 us shares and no cap 26-27 ms a frame at 82-99 ms of CPU; 75 us shares and at most six
// threads 21-24 ms at 81-94 ms; 50 us and six 21-24 ms at 87-98 ms; 50 us and four 24-27 ms
// at 77-91 ms; with ten other busy processes the second is faster than the first at about
// the same CPU time.
const int64_t kWorkPerThread = (int64_t)(75000 * kUnitsPerNs);
const int kMaxLoopThreads = 6;
// How long an idle thread spins before it sleeps, in time-stamp counter ticks (~8 us at
// 2.6 GHz): enough to bridge most gaps between two layers, little CPU time once a pass is over.
const uint64_t kSpinTicks = 20000;
const int kMaxWorkers = 255;
const uint32_t kMaxChunks = (1u << 20) - 1;
const uint32_t kGenerationMask = (1u << 24) - 1;

inline uint64_t packCursor(uint32_t gen, uint32_t chunks, uint32_t next)
{
    return ((uint64_t)gen << 40) | ((uint64_t)chunks << 20) | next;
}
inline uint32_t cursorGeneration(uint64_t v) { return (uint32_t)(v >> 40); }
inline uint32_t cursorChunks(uint64_t v) { return (uint32_t)(v >> 20) & kMaxChunks; }
inline uint32_t cursorNext(uint64_t v) { return (uint32_t)v & kMaxChunks; }

typedef std::atomic<uint32_t> Word;

// The slow path of the futex: one of a few lock and condition variable pairs, picked by the
// word's address. A waker takes the lock after changing the word, so a waiter that saw the old
// value is already asleep on the condition variable (or has not yet looked) when it is woken;
// wake-all, since words that share a pair may have different waiters.
struct alignas(64) WaitBucket
{
#ifdef _WIN32
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE cond = CONDITION_VARIABLE_INIT;
#else
    std::mutex lock;
    std::condition_variable cond;
#endif
};
const int kWaitBuckets = 64;

WaitBucket& bucketOf(const Word* word)
{
    // Never destroyed, as the pool: its threads may still sleep on them while the process ends
    // (and glibc's condition variable destructor waits for its sleepers).
    static WaitBucket* const buckets = new WaitBucket[kWaitBuckets];
    return buckets[((uintptr_t)word / 64) % kWaitBuckets];
}

void lockWait(Word* word, uint32_t expected)
{
    WaitBucket& b = bucketOf(word);
#ifdef _WIN32
    AcquireSRWLockExclusive(&b.lock);
    while (word->load(std::memory_order_seq_cst) == expected)
        SleepConditionVariableSRW(&b.cond, &b.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&b.lock);
#else
    std::unique_lock<std::mutex> hold(b.lock);
    while (word->load(std::memory_order_seq_cst) == expected)
        b.cond.wait(hold);
#endif
}

void lockWake(Word* word)
{
    WaitBucket& b = bucketOf(word);
#ifdef _WIN32
    AcquireSRWLockExclusive(&b.lock);
    ReleaseSRWLockExclusive(&b.lock);
    WakeAllConditionVariable(&b.cond);
#else
    { std::lock_guard<std::mutex> hold(b.lock); }
    b.cond.notify_all();
#endif
}

#ifdef _WIN32
// WaitOnAddress came with Windows 8 (kernelbase, behind the API set that the synchronization
// import library names); linking it would keep the process from loading on Windows 7.
typedef BOOL(WINAPI* WaitOnAddressFn)(volatile VOID*, PVOID, SIZE_T, DWORD);
typedef VOID(WINAPI* WakeByAddressSingleFn)(PVOID);
#endif

// The sleeping primitive, chosen once before the first thread of the pool starts.
struct Futex
{
    ParallelWait kind = kParallelWaitLock;
#ifdef _WIN32
    WaitOnAddressFn wait = 0;
    WakeByAddressSingleFn wake = 0;
#endif

    Futex()
    {
        const char* forced = getenv("ZAVORA_TEST_POOL_WAIT");
        if (forced && strcmp(forced, "lock") == 0)
            return;
#ifdef _WIN32
        const wchar_t* const modules[] = {L"kernelbase.dll", L"api-ms-win-core-synch-l1-2-0.dll"};
        for (const wchar_t* name : modules)
        {
            HMODULE m = GetModuleHandleW(name);
            if (!m)
                m = LoadLibraryW(name);
            if (!m)
                continue;
            wait = (WaitOnAddressFn)(void*)GetProcAddress(m, "WaitOnAddress");
            wake = (WakeByAddressSingleFn)(void*)GetProcAddress(m, "WakeByAddressSingle");
            if (wait && wake)
            {
                kind = kParallelWaitFutex;
                return;
            }
        }
        wait = 0;
        wake = 0;
#else
        kind = kParallelWaitFutex;
#endif
    }
};

const Futex& futex()
{
    static const Futex f;
    return f;
}

void futexWait(Word* word, uint32_t expected)
{
    const Futex& f = futex();
    if (f.kind == kParallelWaitLock)
        return lockWait(word, expected);
#ifdef _WIN32
    f.wait((volatile void*)word, &expected, sizeof(expected), INFINITE);
#else
    syscall(SYS_futex, (uint32_t*)word, FUTEX_WAIT_PRIVATE, expected, (void*)0, (void*)0, 0);
#endif
}

void futexWakeOne(Word* word)
{
    const Futex& f = futex();
    if (f.kind == kParallelWaitLock)
        return lockWake(word);
#ifdef _WIN32
    f.wake((void*)word);
#else
    syscall(SYS_futex, (uint32_t*)word, FUTEX_WAKE_PRIVATE, 1, (void*)0, (void*)0, 0);
#endif
}

inline uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until *word differs from seen, spinning first; returns the new value. sleeping tells
// the waker whether a futex wake is needed.
uint32_t waitChange(Word* word, uint32_t seen, Word* sleeping)
{
    uint32_t v = word->load(std::memory_order_acquire);
    if (v != seen)
        return v;
    const uint64_t start = ticks();
    for (;;)
    {
        for (int i = 0; i < 16; i++)
        {
            cpuRelax();
            v = word->load(std::memory_order_acquire);
            if (v != seen)
                return v;
        }
        if (ticks() - start > kSpinTicks)
            break;
    }
    sleeping->store(1, std::memory_order_seq_cst);
    while ((v = word->load(std::memory_order_seq_cst)) == seen)
        futexWait(word, seen);
    sleeping->store(0, std::memory_order_relaxed);
    return v;
}

struct alignas(64) WorkerSlot
{
    Word signal{0};
    Word sleeping{0};
};

// One loop at a time. cursor packs the loop's generation (24 bits), its chunk count and the
// next chunk (20 bits each): a thread takes a chunk by a compare-and-swap that succeeds only
// while that same loop still has chunks left, so one that wakes late can take nothing of a
// loop that has ended, nor of a later one with the earlier one's bound. The fields describing
// a loop are written before its generation is published and rewritten only after every chunk
// of it has finished, so whoever took a chunk read them whole.
struct Job
{
    alignas(64) std::atomic<uint64_t> cursor{0};
    alignas(64) std::atomic<ParallelTask> task{0};
    std::atomic<const void*> ctx{0};
    std::atomic<int64_t> n{0};
    std::atomic<int64_t> grain{1};
    alignas(64) Word pending{0};
    Word callerSleeping{0};
    // Set by a chunk that threw; the chunks taken after it are counted but not run.
    std::atomic<bool> failed{false};
};

thread_local bool tInLoop = false;

class Pool
{
public:
    Pool() : busy_(false), leased_(false), started_(0), generation_(0) { futex(); }

    bool tryAcquire() { return !busy_.exchange(true, std::memory_order_acquire); }
    void release() { busy_.store(false, std::memory_order_release); }
    // A pool of a split loop's item, for the thread that runs the item.
    bool tryLease() { return !leased_.exchange(true, std::memory_order_acquire); }
    void endLease() { leased_.store(false, std::memory_order_release); }
    bool leased() const { return leased_.load(std::memory_order_relaxed); }
    int started() const { return started_.load(std::memory_order_relaxed); }

    // Called with the pool held; 0, or -100 when a chunk threw.
    int run(int nt, int64_t n, int64_t grain, ParallelTask task, const void* ctx)
    {
        int helpers = ensureWorkers(nt - 1);
        int64_t chunks64 = (n + grain - 1) / grain;
        if (chunks64 > kMaxChunks)
        {
            grain = (n + kMaxChunks - 1) / kMaxChunks;
            chunks64 = (n + grain - 1) / grain;
        }
        const uint32_t chunks = (uint32_t)chunks64;
        if (helpers > (int)chunks - 1)
            helpers = (int)chunks - 1;
        if (helpers <= 0)
            return runAlone(task, ctx, n);
        const uint32_t gen = generation_ = (generation_ + 1) & kGenerationMask;
        job_.task.store(task, std::memory_order_relaxed);
        job_.ctx.store(ctx, std::memory_order_relaxed);
        job_.n.store(n, std::memory_order_relaxed);
        job_.grain.store(grain, std::memory_order_relaxed);
        job_.pending.store(chunks, std::memory_order_relaxed);
        job_.failed.store(false, std::memory_order_relaxed);
        job_.cursor.store(packCursor(gen, chunks, 0), std::memory_order_release);
        for (int w = 0; w < helpers; w++)
        {
            WorkerSlot& s = slots_[w];
            s.signal.fetch_add(1, std::memory_order_seq_cst);
            if (s.sleeping.load(std::memory_order_seq_cst))
                futexWakeOne(&s.signal);
        }
        work(gen);
        uint32_t left = job_.pending.load(std::memory_order_acquire);
        if (left)
            waitDone(left);
        return job_.failed.load(std::memory_order_acquire) ? -100 : 0;
    }

    static int runAlone(ParallelTask task, const void* ctx, int64_t n)
    {
        try
        {
            task(ctx, 0, n);
        }
        catch (...)
        {
            return -100;
        }
        return 0;
    }

private:
    // Starts workers until there are want of them (or the cap); returns how many there are.
    int ensureWorkers(int want)
    {
        if (want > kMaxWorkers)
            want = kMaxWorkers;
        int have = started_.load(std::memory_order_relaxed);
        while (have < want)
        {
            try
            {
                std::thread t(&Pool::workerMain, this, have);
                t.detach();
            }
            catch (...)
            {
                break;
            }
            have++;
            started_.store(have, std::memory_order_relaxed);
        }
        return have < want ? have : want;
    }

    // Takes and runs chunks of loop gen until none is left.
    void work(uint32_t gen)
    {
        const ParallelTask task = job_.task.load(std::memory_order_relaxed);
        const void* ctx = job_.ctx.load(std::memory_order_relaxed);
        const int64_t n = job_.n.load(std::memory_order_relaxed);
        const int64_t grain = job_.grain.load(std::memory_order_relaxed);
        uint64_t v = job_.cursor.load(std::memory_order_acquire);
        for (;;)
        {
            if (cursorGeneration(v) != gen || cursorNext(v) >= cursorChunks(v))
                return;
            if (!job_.cursor.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            const int64_t begin = (int64_t)cursorNext(v) * grain;
            const int64_t end = begin + grain < n ? begin + grain : n;
            if (!job_.failed.load(std::memory_order_relaxed))
            {
                try
                {
                    task(ctx, begin, end);
                }
                catch (...)
                {
                    job_.failed.store(true, std::memory_order_relaxed);
                }
            }
            // Sequentially consistent, as the caller's store of callerSleeping before it reads
            // pending: one of the two sees the other, so the caller is never left asleep.
            if (job_.pending.fetch_sub(1, std::memory_order_seq_cst) == 1)
            {
                if (job_.callerSleeping.load(std::memory_order_seq_cst))
                    futexWakeOne(&job_.pending);
                return;
            }
            v = job_.cursor.load(std::memory_order_acquire);
        }
    }

    void waitDone(uint32_t left)
    {
        const uint64_t start = ticks();
        while (left)
        {
            cpuRelax();
            left = job_.pending.load(std::memory_order_acquire);
            if (left && ticks() - start > kSpinTicks)
                break;
        }
        if (!left)
            return;
        job_.callerSleeping.store(1, std::memory_order_seq_cst);
        while ((left = job_.pending.load(std::memory_order_seq_cst)) != 0)
            futexWait(&job_.pending, left);
        job_.callerSleeping.store(0, std::memory_order_relaxed);
    }

    void workerMain(int index)
    {
        tInLoop = true;
        WorkerSlot& s = slots_[index];
        // The slot's first value, not what it holds now: the loop that started this thread has
        // usually signalled it already.
        uint32_t seen = 0;
        for (;;)
        {
            seen = waitChange(&s.signal, seen, &s.sleeping);
            // A late wake-up finds the loop gone (or a later one, which it may help with).
            work(cursorGeneration(job_.cursor.load(std::memory_order_acquire)));
        }
    }

    std::atomic<bool> busy_;
    std::atomic<bool> leased_;
    std::atomic<int> started_;
    uint32_t generation_;
    Job job_;
    WorkerSlot slots_[kMaxWorkers];
};

// Never destroyed: its threads sleep until the process ends.
Pool& mainPool()
{
    static Pool* p = new Pool;
    return *p;
}

// The pools of the items of split loops, made when first needed and never destroyed either;
// as many as items ever ran at once.
const int kMaxItemPools = 64;
// Items beyond this many share the threads equally even when weighted.
const int kMaxSplitShares = 64;
std::atomic<Pool*> gItemPools[kMaxItemPools];

Pool* newItemPool(int i)
{
    Pool* p = gItemPools[i].load(std::memory_order_acquire);
    if (p)
        return p;
    Pool* made = new (std::nothrow) Pool;
    if (!made)
        return 0;
    if (gItemPools[i].compare_exchange_strong(p, made, std::memory_order_acq_rel))
        return made;
    delete made; // another thread's stands; p holds it now
    return p;
}

// A free pool for an item whose loops take share threads: the one with the fewest workers that
// has enough (share - 1), else the one with the most, else a new one. Taking the first free
// pool instead let every pool grow to the largest share it ever had, so over frames of changing
// line counts the idle threads grew towards the square of the thread count.
Pool* leaseItemPool(int share)
{
    for (int attempt = 0; attempt < 8; attempt++)
    {
        Pool* fit = 0;
        Pool* largest = 0;
        int unused = -1;
        for (int i = 0; i < kMaxItemPools; i++)
        {
            Pool* p = gItemPools[i].load(std::memory_order_acquire);
            if (!p)
            {
                unused = unused < 0 ? i : unused;
                continue;
            }
            if (p->leased())
                continue;
            const int have = p->started();
            if (have >= share - 1)
                fit = !fit || have < fit->started() ? p : fit;
            else
                largest = !largest || have > largest->started() ? p : largest;
        }
        Pool* pick = fit ? fit : largest;
        if (!pick && unused >= 0)
            pick = newItemPool(unused);
        if (!pick)
            return 0;
        if (pick->tryLease())
            return pick;
    }
    return 0;
}

// Threads started by the pools of split loops' items.
int itemPoolThreads()
{
    int total = 0;
    for (int i = 0; i < kMaxItemPools; i++)
    {
        Pool* p = gItemPools[i].load(std::memory_order_acquire);
        total += p ? p->started() : 0;
    }
    return total;
}

// The pool that this thread's loops use: the main one, or its item's within a split loop.
thread_local Pool* tPool = 0;

Pool& pool()
{
    return tPool ? *tPool : mainPool();
}

struct SplitContext
{
    SplitTask task;
    const void* ctx;
    int share;
    // Per item, when the items carry weights; else every item has share.
    const int* shares;

    int shareOf(int64_t i) const { return shares ? shares[i] : share; }
};

// nt threads shared out among n < nt items in proportion to their weights, at least one each.
void weightedShares(int nt, int64_t n, const int64_t* weights, int* shares)
{
    int64_t total = 0;
    for (int64_t i = 0; i < n; i++)
        total += weights[i] > 0 ? weights[i] : 0;
    int given = 0;
    for (int64_t i = 0; i < n; i++)
    {
        const int64_t w = weights[i] > 0 ? weights[i] : 0;
        shares[i] = total > 0 ? (int)((double)nt * (double)w / (double)total) : nt / (int)n;
        if (shares[i] < 1)
            shares[i] = 1;
        given += shares[i];
    }
    // Too many after the minimums: take from the largest; the rest of the threads go one by one
    // to the item with the most weight per thread.
    while (given > nt)
    {
        int64_t big = 0;
        for (int64_t i = 1; i < n; i++)
            big = shares[i] > shares[big] ? i : big;
        shares[big]--;
        given--;
    }
    while (given < nt)
    {
        int64_t most = 0;
        for (int64_t i = 1; i < n; i++)
        {
            const double a = (double)(weights[i] > 0 ? weights[i] : 0) / shares[i];
            const double b = (double)(weights[most] > 0 ? weights[most] : 0) / shares[most];
            most = a > b ? i : most;
        }
        shares[most]++;
        given++;
    }
}

// Runs the items [begin, end) of a split loop on this thread, their loops on a leased pool.
void runSplitItems(const void* vctx, int64_t begin, int64_t end)
{
    const SplitContext& sc = *(const SplitContext*)vctx;
    int most = 1;
    for (int64_t i = begin; i < end; i++)
        most = sc.shareOf(i) > most ? sc.shareOf(i) : most;
    Pool* own = most > 1 ? leaseItemPool(most) : 0;
    struct Restore
    {
        Pool* own;
        Pool* pool;
        bool inLoop;
        ~Restore()
        {
            tPool = pool;
            tInLoop = inLoop;
            if (own)
                own->endLease();
        }
    } restore = {own, tPool, tInLoop};
    if (own)
    {
        tPool = own;
        tInLoop = false;
    }
    for (int64_t i = begin; i < end; i++)
        sc.task(sc.ctx, i, own ? sc.shareOf(i) : 1);
}

struct Scratch
{
    void* data = 0;
    size_t size = 0;
};

#ifdef _WIN32
// Not a thread_local with a destructor: mingw-w64's emulated TLS frees a thread's thread_local
// storage before that thread's thread_local destructors run, so such a destructor reads freed
// memory; the stale pointer it then freed corrupted the heap when a thread that had run a
// network ended. A fiber-local slot holds the thread's buffer instead, and its callback, which
// the system runs as the thread ends, releases it.
void WINAPI releaseScratch(void* p)
{
    Scratch* s = (Scratch*)p;
    if (!s)
        return;
    fastFree(s->data);
    delete s;
}

// The thread's buffer; a buffer that is never released when no slot can be had.
Scratch& threadScratch()
{
    static const DWORD slot = FlsAlloc(releaseScratch);
    thread_local Scratch fallback; // trivially destructible: nothing runs at the thread's end
    if (slot == FLS_OUT_OF_INDEXES)
        return fallback;
    Scratch* s = (Scratch*)FlsGetValue(slot);
    if (s)
        return *s;
    s = new (std::nothrow) Scratch;
    if (!s || !FlsSetValue(slot, s))
    {
        delete s;
        return fallback;
    }
    return *s;
}
#else
struct ScratchHolder
{
    Scratch s;
    ~ScratchHolder() { fastFree(s.data); }
};

thread_local ScratchHolder tScratch;

Scratch& threadScratch()
{
    return tScratch.s;
}
#endif

} // namespace

int parallel_threads(const Option& opt, int64_t work)
{
    int nt = get_num_threads(opt);
    if (nt <= 1 || work < 2 * kWorkPerThread || tInLoop)
        return 1;
    int64_t worth = work / kWorkPerThread;
    if (worth > kMaxLoopThreads)
        worth = kMaxLoopThreads;
    return worth < nt ? (int)worth : nt;
}

int parallel_run(int nt, int64_t n, int64_t grain, ParallelTask task, const void* ctx)
{
    if (n <= 0)
        return 0;
    if (grain < 1)
        grain = 1;
    Pool& p = pool();
    if (nt <= 1 || n <= grain || tInLoop || !p.tryAcquire())
        return Pool::runAlone(task, ctx, n);
    tInLoop = true;
    int ret = p.run(nt, n, grain, task, ctx);
    tInLoop = false;
    p.release();
    return ret;
}

int parallel_split_run(int nt, int64_t n, SplitTask task, const void* ctx, const int64_t* weights)
{
    if (n <= 0)
        return 0;
    if (nt < 1 || tInLoop)
        nt = 1;
    if (n == 1 || nt == 1)
    {
        try
        {
            for (int64_t i = 0; i < n; i++)
                task(ctx, i, nt);
        }
        catch (...)
        {
            return -100;
        }
        return 0;
    }
    const int groups = n < nt ? (int)n : nt;
    SplitContext sc = {task, ctx, nt / groups, 0};
    // Fewer items than threads: by weight when given (the shares are few; equal ones without).
    int shares[kMaxSplitShares];
    if (weights && n < nt && n <= kMaxSplitShares)
    {
        weightedShares(nt, n, weights, shares);
        sc.shares = shares;
    }
    return parallel_run(groups, n, 1, runSplitItems, &sc);
}

void* parallel_scratch(size_t bytes)
{
    Scratch& s = threadScratch();
    if (s.size < bytes)
    {
        fastFree(s.data);
        s.data = fastMalloc(bytes);
        s.size = s.data ? bytes : 0;
    }
    return s.data;
}

int parallel_pool_size()
{
    return mainPool().started();
}

int parallel_threads_started()
{
    return mainPool().started() + itemPoolThreads();
}

ParallelWait parallel_wait_kind()
{
    return futex().kind;
}

} // namespace ncnn
