// The work pool: every piece exactly once, also when pieces start pieces of
// their own, on threads that are started once and then reused, never more of
// them than the processors the process may run on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/side_by_side.h"
#include "core/work_pool.h"

// Nested calls asking for many workers each, pieces that wait a moment so
// that every call finds the helpers busy: the pieces still all run, on no
// more threads than machine_workers() in all, the calling thread included.
TEST(WorkPool, NestedCallsRunEveryPieceOnceOnTheProcessorsThereAre) {
    const unsigned processors = machine_workers();
    std::mutex lock;
    std::set<std::thread::id> seen;
    for (unsigned workers : {1u, 2u, 8u, 64u}) {
        SCOPED_TRACE(workers);
        const size_t outer = 24, inner = 40;
        std::vector<std::atomic<int>> runs(outer * inner);
        for (auto &r : runs) r = 0;
        run_tasks(outer, workers, [&](size_t i) {
            run_tasks(inner, workers, [&](size_t j) {
                run_side_by_side([&] { runs[i * inner + j] += 1; }, [&] { runs[i * inner + j] += 10; });
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            });
        });
        for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 11) << k;
        EXPECT_LE(seen.size(), processors);
    }
}

// A thousand calls share a handful of threads: no thread per call.
TEST(WorkPool, ThreadsAreStartedOnceAndReused) {
    std::mutex lock;
    std::set<std::thread::id> seen;
    for (int call = 0; call < 1000; ++call) {
        run_tasks(8, 4, [&](size_t) {
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(std::this_thread::get_id());
        });
    }
    // The calling thread and the pool's helpers, which other tests of this
    // program may have started in greater number, but never beyond the
    // processors.
    EXPECT_LE(seen.size(), machine_workers());
    EXPECT_GE(seen.size(), 1u);
}
