// Independent pieces of work spread over a few threads.
#include "engine/work_pool.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

unsigned machine_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void run_tasks(size_t count, unsigned workers, const std::function<void(size_t)> &task) {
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
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t) threads.emplace_back(drain);
    } catch (const std::exception &) {
        // No thread (or no room to hold one): the threads already running and
        // this one share the work.
    }
    drain();
    for (std::thread &t : threads) t.join();
}
