// Child process of the parallel test: threads that take a scratch buffer and end, so that each
// thread's clean-up runs. Run with the heap's free checking on (the test sets the image's
// GlobalFlag), a clean-up that reads freed memory faults. Exit code 0 = every thread ended.
#include <thread>

#include "parallel.h"

int main()
{
    for (int i = 0; i < 16; i++)
    {
        std::thread t([i] {
            // Small and pooled sizes: both paths of the buffer's release.
            char* p = (char*)ncnn::parallel_scratch(i % 2 ? 100 : (1 << 20));
            if (p)
                p[0] = 1;
        });
        t.join();
    }
    return 0;
}
