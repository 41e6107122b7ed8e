// A handful of independent pieces of work, such as the checks of one run,
// spread over a few threads. Each piece must write only its own data and must
// not throw; the results are then the same for any number of threads.
//
// The helper threads are started when first needed and then kept for the
// rest of the run, waiting for work: every later call, from any stage,
// reuses them, and only starts more while too few of them are idle: at most
// machine_workers() - 1 in all (and 64), so that with the calling thread a
// run never has more threads than the processors it may run on.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

// Threads worth starting: the processors this process may run on (its
// affinity mask; on Windows within its processor group), else
// std::thread::hardware_concurrency, at least 1 (also when neither is known).
unsigned machine_workers();

// Workers for pieces that run beside other long work (half the machine, at
// least 1): enough to finish early without crowding out the work whose
// chains cannot be cut into pieces.
unsigned helper_share();

// One call of run_tasks as the pool sees it.
struct work_job {
    void (*call)(const void *task, size_t index) = nullptr;
    const void *task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};  // the next piece to hand out
    unsigned helpers_allowed = 0;
    unsigned helpers = 0;         // helpers at work on it (under the pool's lock)
    work_job *below = nullptr;    // the job posted before it (under the pool's lock)
};

// Runs job's pieces on the calling thread and on up to workers - 1 of the
// pool's helpers; returns once every piece has finished.
void work_pool_run(work_job *job, unsigned workers);

// Runs task(0) .. task(count - 1), each exactly once, on at most `workers`
// threads, the calling thread among them (0 counts as 1). Pieces are taken in
// index order, so the dearest should come first. A piece may itself call
// run_tasks. When helpers cannot be started, or are all busy, the calling
// thread does the pieces itself. Returns once every piece has finished.
// Nothing here asks the heap for memory or throws: a run short of memory
// still gets its pieces done.
template <class Task>
void run_tasks(size_t count, unsigned workers, Task &&task) {
    using task_type = typename std::remove_reference<Task>::type;
    if (count == 0) return;
    work_job job;
    job.call = [](const void *t, size_t i) { (*static_cast<task_type *>(const_cast<void *>(t)))(i); };
    job.task = static_cast<const void *>(&task);
    job.count = count;
    work_pool_run(&job, workers);
}
