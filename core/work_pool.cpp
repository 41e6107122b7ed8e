// Independent pieces of work spread over a few threads kept for the run.
#include "core/work_pool.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/plain_thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

// The processors this process may run on: its affinity mask (on Windows,
// within the process's processor group), 0 when it cannot be read.
unsigned allowed_processors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 0;
#endif
}

}  // namespace

unsigned machine_workers() {
    // A run pinned to a few processors (taskset, a container's cpuset)
    // starts no more threads than it may run at once.
    const unsigned allowed = allowed_processors();
    const unsigned n = allowed > 0 ? allowed : std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

unsigned helper_share() {
    const unsigned n = machine_workers() / 2;
    return n > 0 ? n : 1;
}

namespace {

// A fixed set of slots, so that starting threads needs no heap.
constexpr unsigned MAX_HELPERS = 64;

unsigned helper_limit() {
    const unsigned n = machine_workers() - 1;  // machine_workers is at least 1
    return n < MAX_HELPERS ? n : MAX_HELPERS;
}

void drain(work_job *job) {
    for (size_t i = job->next.fetch_add(1); i < job->count; i = job->next.fetch_add(1)) job->call(job->task, i);
}

struct helper_loop {
    void operator()();
};

struct pool {
    // Helpers beside the thread that made the first call: together never
    // more threads than the processors the run may use, however deeply
    // pieces start pieces of their own (those run on the threads there are).
    const unsigned limit = helper_limit();
    std::mutex lock;
    std::condition_variable posted;  // a job was posted, or the pool stops
    std::condition_variable left;    // a helper left a job
    work_job *top = nullptr;         // the jobs under way, the latest first
    unsigned started = 0;
    unsigned idle = 0;  // helpers waiting for a job
    bool stopping = false;
    helper_loop loop;
    plain_thread threads[MAX_HELPERS];

    // A job with pieces left and room for one more helper, the latest first
    // (a piece's own inner job before the outer one's remaining pieces).
    work_job *open_job() {
        for (work_job *j = top; j; j = j->below)
            if (j->next.load() < j->count && j->helpers < j->helpers_allowed) return j;
        return nullptr;
    }

    // At the end of the program: the helpers are woken and joined.
    ~pool() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        posted.notify_all();
        for (unsigned t = 0; t < started; ++t) threads[t].join();
    }
};

pool &the_pool() {
    static pool p;
    return p;
}

void helper_loop::operator()() {
    pool &p = the_pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        work_job *job = nullptr;
        ++p.idle;
        p.posted.wait(hold, [&] { return p.stopping || (job = p.open_job()) != nullptr; });
        --p.idle;
        if (p.stopping) return;
        ++job->helpers;
        hold.unlock();
        drain(job);
        hold.lock();
        if (--job->helpers == 0) p.left.notify_all();
    }
}

}  // namespace

void work_pool_run(work_job *job, unsigned workers) {
    // No more helpers than pieces besides the calling thread's.
    size_t helpers = workers > 1 ? workers - 1 : 0;
    if (helpers > job->count - 1) helpers = job->count - 1;
    if (helpers > MAX_HELPERS) helpers = MAX_HELPERS;
    if (helpers == 0) {
        drain(job);
        return;
    }
    job->helpers_allowed = unsigned(helpers);
    pool &p = the_pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        // Helpers busy with other jobs (this job may be a piece's own) are
        // not waited for: more are started while too few are idle, as many
        // as calls at their busiest have needed at once, up to the pool's
        // limit. A thread the system will not start, or one beyond the
        // limit, leaves its share to the others.
        unsigned added = 0;
        while (p.idle + added < helpers && p.started < p.limit && p.threads[p.started].start(p.loop)) {
            ++p.started;
            ++added;
        }
        job->below = p.top;
        p.top = job;
    }
    p.posted.notify_all();
    drain(job);
    std::unique_lock<std::mutex> hold(p.lock);
    p.left.wait(hold, [&] { return job->helpers == 0; });
    // Unlinked under the lock: no helper can find it any more.
    work_job **link = &p.top;
    while (*link != job) link = &(*link)->below;
    *link = job->below;
}
