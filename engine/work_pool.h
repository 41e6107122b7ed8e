// A handful of independent pieces of work, such as the checks of one run,
// spread over a few threads. Each piece must write only its own data and must
// not throw; the results are then the same for any number of threads.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/plain_thread.h"

// Threads worth starting on this machine: std::thread::hardware_concurrency,
// at least 1 (also when the count is not known).
unsigned machine_workers();

// Runs task(0) .. task(count - 1), each exactly once, on at most `workers`
// threads, the calling thread among them (0 counts as 1). Pieces are taken in
// index order, so the dearest should come first. A thread that cannot be
// started leaves its share to the threads that could, at worst to the
// calling thread alone. Returns once every piece has finished and every
// helper thread has been joined. Nothing here asks the heap for memory or
// throws: a run short of memory still gets its pieces done.
template <class Task>
void run_tasks(size_t count, unsigned workers, Task &&task) {
    std::atomic<size_t> next{0};
    // Every thread, the calling one included, takes the next piece until none
    // is left; which thread runs a piece changes nothing in its result.
    auto drain = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
    };
    if (count == 0) return;
    // No more threads than pieces: the calling thread takes one of them.
    size_t helpers = workers > 1 ? workers - 1 : 0;
    if (helpers > count - 1) helpers = count - 1;
    // A fixed set of slots, so that starting threads needs no heap; a thread
    // the system will not start leaves its share to the others.
    constexpr size_t max_helpers = 64;
    if (helpers > max_helpers) helpers = max_helpers;
    plain_thread threads[max_helpers];
    for (size_t t = 0; t < helpers; ++t)
        if (!threads[t].start(drain)) break;
    drain();
    for (size_t t = 0; t < helpers; ++t) threads[t].join();
}
