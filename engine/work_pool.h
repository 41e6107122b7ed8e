// A handful of independent pieces of work, such as the checks of one run,
// spread over a few threads. Each piece must write only its own data and must
// not throw; the results are then the same for any number of threads.
#pragma once

#include <cstddef>
#include <functional>

// Threads worth starting on this machine: std::thread::hardware_concurrency,
// at least 1 (also when the count is not known).
unsigned machine_workers();

// Runs task(0) .. task(count - 1), each exactly once, on at most `workers`
// threads, the calling thread among them (0 counts as 1). Pieces are taken in
// index order, so the dearest should come first. A thread that cannot be
// started leaves its share to the threads that could, at worst to the
// calling thread alone. Returns once every piece has finished and every
// helper thread has been joined.
void run_tasks(size_t count, unsigned workers, const std::function<void(size_t)> &task);
