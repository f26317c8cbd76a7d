// The thread pool behind every parallel layer loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "option.h"
#include "parallel.h"

namespace {

// Runs parallel_run over n items and counts how often each item ran.
std::vector<int> coverage(int nt, int64_t n, int64_t grain)
{
    std::vector<std::atomic<int>> hits(n > 0 ? (size_t)n : 0);
    struct Ctx
    {
        std::vector<std::atomic<int>>* hits;
        int64_t n;
        std::atomic<int> badRange;
    } ctx{&hits, n, {0}};
    ncnn::parallel_run(nt, n, grain, [](const void* c, int64_t begin, int64_t end) {
        Ctx& x = *(Ctx*)c;
        if (begin < 0 || end > x.n || begin >= end)
            x.badRange++;
        for (int64_t i = begin; i < end && i < x.n; i++)
            (*x.hits)[(size_t)i]++;
    }, &ctx);
    EXPECT_EQ(ctx.badRange.load(), 0);
    std::vector<int> out;
    for (auto& h : hits)
        out.push_back(h.load());
    return out;
}

TEST(Parallel, EveryItemRunsExactlyOnce)
{
    struct Case
    {
        int nt;
        int64_t n, grain;
    };
    const Case cases[] = {{1, 1, 1}, {4, 1, 1}, {4, 7, 1}, {8, 8, 1}, {8, 9, 2}, {3, 127, 5},
                          {15, 128, 1}, {64, 1000, 3}, {2, 100000, 7}};
    for (const Case& c : cases)
    {
        std::vector<int> hits = coverage(c.nt, c.n, c.grain);
        for (int64_t i = 0; i < c.n; i++)
            ASSERT_EQ(hits[(size_t)i], 1) << "nt " << c.nt << " n " << c.n << " grain " << c.grain << " item " << i;
    }
    coverage(4, 0, 1);
}

TEST(Parallel, ManyLoopsInARowUseSeveralThreads)
{
    // Loops back to back, as the layers of one pass: each must see all of its own items, and
    // the pool must have brought in other threads.
    std::atomic<int> otherThreadItems(0);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 2000; round++)
    {
        std::vector<int> seen(64, 0);
        ncnn::parallel_for(4, 64, [&](int i) {
            seen[(size_t)i]++;
            if (std::this_thread::get_id() != caller)
                otherThreadItems++;
            // A little work so that the other threads get a share.
            volatile double x = 0;
            for (int k = 0; k < 2000; k++)
                x = x + k;
        });
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(seen[(size_t)i], 1) << "round " << round;
    }
    EXPECT_GT(otherThreadItems.load(), 0);
    EXPECT_GE(ncnn::parallel_pool_size(), 3);
}

TEST(Parallel, LateThreadsTakeNothingOfAnotherLoop)
{
    // Short loops of alternating sizes back to back: a thread that wakes late must neither run
    // a piece of a loop that has returned nor apply one loop's bounds to the next.
    struct Ctx
    {
        int64_t n;
        int round;
        std::atomic<int>* hits;
        std::atomic<int> bad;
    };
    std::vector<std::atomic<int>> hits(64);
    int wrong = 0;
    for (int round = 0; round < 20000 && !wrong; round++)
    {
        Ctx ctx{round % 2 ? 3 : 61, round, hits.data(), {0}};
        for (auto& h : hits)
            h.store(0);
        ncnn::parallel_run(8, ctx.n, 1, [](const void* c, int64_t begin, int64_t end) {
            Ctx& x = *(Ctx*)c;
            if (begin < 0 || begin >= end || end > x.n)
                x.bad++;
            for (int64_t i = begin; i < end && i < 64; i++)
                x.hits[i]++;
        }, &ctx);
        for (int64_t i = 0; i < 64; i++)
            wrong += hits[(size_t)i].load() != (i < ctx.n ? 1 : 0);
        wrong += ctx.bad.load();
        // What a late thread would find of this loop afterwards.
        ctx.n = -1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Parallel, NestedAndConcurrentLoopsComplete)
{
    // A loop inside a loop runs on its thread; two callers at once share the pool or run alone.
    auto nested = [] {
        std::atomic<int> total(0);
        ncnn::parallel_for(4, 16, [&](int) {
            ncnn::parallel_for(4, 16, [&](int) { total++; });
        });
        return total.load();
    };
    std::atomic<int> wrong(0);
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; t++)
        callers.emplace_back([&] {
            for (int r = 0; r < 200; r++)
                if (nested() != 256)
                    wrong++;
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Parallel, ThrowingBodyIsReportedAndThePoolGoesOn)
{
    // A body that runs out of memory (Interp allocates its row buffers inside the loop) must
    // fail the loop, not end the process, whichever thread runs the chunk.
    struct Case
    {
        int nt;
        int n;
        int throwAt; // -1: every item
    };
    const Case cases[] = {{1, 1, 0}, {1, 10, 9}, {8, 8, 0}, {8, 64, 63}, {8, 64, 31}, {8, 64, -1}, {15, 1000, 500}};
    for (const Case& c : cases)
    {
        std::atomic<int> ran(0);
        int ret = ncnn::parallel_for(c.nt, c.n, [&](int i) {
            if (c.throwAt < 0 || i == c.throwAt)
            {
                // A real failed allocation, not a thrown object made up for the test.
                std::vector<float> huge((size_t)1 << 60);
                huge[0] = 1.f;
            }
            volatile double x = 0;
            for (int k = 0; k < 20000; k++)
                x = x + k;
            ran++;
        });
        EXPECT_EQ(ret, -100) << "nt " << c.nt << " n " << c.n << " throw at " << c.throwAt;
        EXPECT_LT(ran.load(), c.n) << "nt " << c.nt << " n " << c.n;
        // The next loop runs whole.
        std::vector<int> hits = coverage(c.nt, 100, 1);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(hits[(size_t)i], 1) << "after nt " << c.nt << " throw at " << c.throwAt << ": item " << i;
        EXPECT_EQ(ncnn::parallel_for(c.nt, c.n, [](int) {}), 0);
    }
}

// Runs a loop of threads chunks in which every chunk waits until all of them have begun, so
// that it ends early only when threads threads run it at once; returns how many took part.
int threadsAtOnce(int threads)
{
    std::atomic<int> arrived(0);
    std::mutex lock;
    std::set<std::thread::id> ids;
    const auto start = std::chrono::steady_clock::now();
    ncnn::parallel_for(threads, threads, [&](int) {
        {
            std::lock_guard<std::mutex> hold(lock);
            ids.insert(std::this_thread::get_id());
        }
        arrived++;
        // Generous: a loaded machine may keep a thread from running for a while.
        while (arrived.load() < threads && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::yield();
    });
    return (int)ids.size();
}

TEST(Parallel, NewThreadsJoinTheLoopThatStartedThem)
{
    // The loop completes quickly only when every thread asked for takes part; threads the loop
    // had to start must not miss its wake-up (they used to read the slot's signal after it was
    // raised, and slept through it).
    const int nt = ncnn::parallel_pool_size() + 1 + 6;
    ASSERT_LE(nt, 256);
    EXPECT_EQ(threadsAtOnce(nt), nt);
}

TEST(Parallel, SplitItemsShareTheThreadsAndEachUsesItsShare)
{
    // The lines of a frame: a few items side by side, the loops of each on its share of the
    // threads (they used to run on the item's thread alone, one thread a line).
    struct Case
    {
        int nt, n, share;
    };
    const Case cases[] = {{1, 3, 1}, {4, 1, 4}, {4, 2, 2}, {6, 2, 3}, {7, 2, 3}, {6, 3, 2}, {4, 4, 1}, {3, 8, 1}};
    for (const Case& c : cases)
    {
        std::vector<std::atomic<int>> runs((size_t)c.n);
        std::vector<int> shares((size_t)c.n, 0), together((size_t)c.n, 0);
        int ret = ncnn::parallel_split(c.nt, c.n, [&](int i, int threads) {
            runs[(size_t)i]++;
            shares[(size_t)i] = threads;
            together[(size_t)i] = threadsAtOnce(threads);
        });
        EXPECT_EQ(ret, 0);
        for (int i = 0; i < c.n; i++)
        {
            EXPECT_EQ(runs[(size_t)i].load(), 1) << "nt " << c.nt << " n " << c.n << " item " << i;
            EXPECT_EQ(shares[(size_t)i], c.share) << "nt " << c.nt << " n " << c.n << " item " << i;
            EXPECT_EQ(together[(size_t)i], c.share) << "nt " << c.nt << " n " << c.n << " item " << i;
        }
    }
    // Weighted: shares in proportion (at least one each, every thread given out), as the lines
    // of a frame by their widths; as many items as threads or more share equally.
    struct Weighted
    {
        int nt;
        std::vector<int64_t> weights;
        std::vector<int> shares;
    };
    const Weighted weighted[] = {{7, {100, 216}, {2, 5}}, {15, {100, 216}, {5, 10}}, {4, {0, 5}, {1, 3}},
                                 {7, {1, 1, 1}, {3, 2, 2}}, {6, {300, 300}, {3, 3}}, {2, {1, 9}, {1, 1}}};
    for (const Weighted& c : weighted)
    {
        const size_t n = c.weights.size();
        std::vector<int> shares(n, 0), together(n, 0);
        EXPECT_EQ(ncnn::parallel_split(c.nt, n, [&](size_t i, int threads) {
            shares[i] = threads;
            together[i] = threadsAtOnce(threads);
        }, c.weights.data()), 0);
        EXPECT_EQ(shares, c.shares) << "nt " << c.nt << " weights " << c.weights[0] << "," << c.weights[1];
        EXPECT_EQ(together, c.shares) << "nt " << c.nt << " weights " << c.weights[0] << "," << c.weights[1];
    }
    // Inside a loop a split runs on its thread alone.
    std::atomic<int> wrong(0);
    ncnn::parallel_for(4, 4, [&](int) {
        ncnn::parallel_split(4, 2, [&](int, int threads) {
            if (threads != 1)
                wrong++;
        });
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Parallel, SplitPoolsKeepAboutTheThreadsOneSplitNeeds)
{
    // Frames of 2 to 9 lines of random widths, each line's loops on its share of 16 threads.
    // The pools the lines lease are kept; leased first-free, each grew to the largest share it
    // ever had (45 threads besides the main pool at 16, and rising). Leased by fit they stay
    // near what a frame needs.
    const int nt = 16;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int frame = 0; frame < 2000; frame++)
    {
        const size_t n = 2 + next(8);
        std::vector<int64_t> widths(n);
        for (int64_t& w : widths)
            w = 50 + next(950);
        ASSERT_EQ(ncnn::parallel_split(nt, n, [](size_t, int threads) {
            std::atomic<int> sum(0);
            ncnn::parallel_for(threads, threads * 4, [&](int i) { sum += i; });
        }, widths.data()), 0);
    }
    // The main pool is shared with the other tests of this program, so the bound is on the total.
    const int started = ncnn::parallel_threads_started();
    std::printf("threads started by every pool: %d (main %d)\n", started, ncnn::parallel_pool_size());
    EXPECT_LE(started - ncnn::parallel_pool_size(), 5 * nt / 2);
}

TEST(Parallel, ThrowingSplitItemIsReportedAndThePoolGoesOn)
{
    // An item that runs out of memory, itself or in a loop of its own, fails the split; every
    // thread it used is free again afterwards.
    for (int inLoop = 0; inLoop < 2; inLoop++)
    {
        int ret = ncnn::parallel_split(6, 3, [&](int i, int threads) {
            auto fail = [] {
                std::vector<float> huge((size_t)1 << 60);
                huge[0] = 1.f;
            };
            if (i != 1)
                return;
            if (!inLoop)
                fail();
            // A loop of the item fails without throwing; the item then fails as a layer would.
            if (ncnn::parallel_for(threads, 16, [&](int k) {
                    if (k == 7)
                        fail();
                }) != 0)
                throw std::bad_alloc();
        });
        EXPECT_EQ(ret, -100) << "in loop " << inLoop;
        std::vector<int> together(2, 0);
        EXPECT_EQ(ncnn::parallel_split(6, 2, [&](int i, int threads) { together[(size_t)i] = threadsAtOnce(threads); }), 0);
        EXPECT_EQ(together[0], 3);
        EXPECT_EQ(together[1], 3);
        std::vector<int> hits = coverage(6, 100, 1);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(hits[(size_t)i], 1) << "item " << i;
    }
}

TEST(Parallel, WaitKindFollowsTheSwitch)
{
    // ZAVORA_TEST_POOL_WAIT=lock forces the lock and condition variable (ctest runs the pool's
    // tests both ways); otherwise the futex (WaitOnAddress, which Wine and Windows 8+ have).
    const char* forced = std::getenv("ZAVORA_TEST_POOL_WAIT");
    const bool lock = forced && std::strcmp(forced, "lock") == 0;
    EXPECT_EQ(ncnn::parallel_wait_kind(), lock ? ncnn::kParallelWaitLock : ncnn::kParallelWaitFutex);
}

TEST(Parallel, ThreadCountGrowsWithWork)
{
    ncnn::Option opt;
    opt.num_threads = 8;
    EXPECT_EQ(ncnn::parallel_threads(opt, 1000), 1);
    int prev = 1;
    for (int64_t work = 1000; work < ((int64_t)1 << 40); work *= 4)
    {
        int nt = ncnn::parallel_threads(opt, work);
        EXPECT_GE(nt, prev) << work;
        EXPECT_LE(nt, 8) << work;
        prev = nt;
    }
    EXPECT_GT(prev, 1);
    opt.num_threads = 1;
    EXPECT_EQ(ncnn::parallel_threads(opt, (int64_t)1 << 40), 1);
}

TEST(Parallel, MidSizedLayersShareAndNoLayerTakesEveryCore)
{
    // The networks' layers take 0.1-0.6 ms at one thread (a unit is about 0.1 ns): the larger
    // of them must find a second thread, and no single layer may spread over a many-core
    // machine, where it gains little and costs every other program CPU time.
    struct Case
    {
        int64_t work;
        int threads;
        int atLeast, atMost;
    };
    const Case cases[] = {
            {(int64_t)100000 * 10, 15, 1, 1},        // 0.1 ms: one thread
            {(int64_t)300000 * 10, 15, 2, 4},        // 0.3 ms
            {(int64_t)600000 * 10, 15, 4, 6},        // 0.6 ms
            {(int64_t)50000000 * 10, 15, 6, 6},      // 50 ms
            {(int64_t)50000000 * 10, 64, 6, 6},      // 50 ms on 64 cores
            {(int64_t)50000000 * 10, 3, 3, 3},       // fewer cores than the cap
    };
    for (const Case& c : cases)
    {
        ncnn::Option opt;
        opt.num_threads = c.threads;
        const int nt = ncnn::parallel_threads(opt, c.work);
        EXPECT_GE(nt, c.atLeast) << c.work << " on " << c.threads;
        EXPECT_LE(nt, c.atMost) << c.work << " on " << c.threads;
    }
}

TEST(Parallel, ScratchKeepsItsSize)
{
    char* a = (char*)ncnn::parallel_scratch(100);
    ASSERT_NE(a, nullptr);
    a[99] = 7;
    EXPECT_EQ(ncnn::parallel_scratch(50), (void*)a) << "a smaller request reuses the buffer";
    char* b = (char*)ncnn::parallel_scratch(1 << 20);
    ASSERT_NE(b, nullptr);
    b[(1 << 20) - 1] = 1;
}

#ifdef _WIN32
// A thread's scratch buffer is released when the thread ends, from storage that is still the
// thread's: mingw-w64's emulated TLS frees thread_local storage before the thread_local
// destructors run, and a destructor that read it there corrupted the heap at the OCR worker's
// end (the client then crashed at exit). The helper runs with the heap filling freed blocks,
// so that such a read faults instead of passing unseen.
TEST(Parallel, AThreadsScratchIsReleasedWithoutTouchingFreedMemory)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring helper = self;
    helper = helper.substr(0, helper.find_last_of(L'\\') + 1) + L"ncnn_thread_exit_helper.exe";
    const wchar_t* options =
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\"
        L"ncnn_thread_exit_helper.exe";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, options, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD heapChecks = 0x20 | 0x10; // FLG_HEAP_ENABLE_FREE_CHECK | FLG_HEAP_ENABLE_TAIL_CHECK
    RegSetValueExW(key, L"GlobalFlag", 0, REG_DWORD, (const BYTE*)&heapChecks, sizeof heapChecks);
    RegCloseKey(key);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = L"\"" + helper + L"\"";
    ASSERT_TRUE(CreateProcessW(helper.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, options);
    EXPECT_EQ(code, 0u) << std::hex << "exit code 0x" << code;
}
#endif

} // namespace
