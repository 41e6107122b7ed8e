// Independent pieces of work spread over a few threads.
#include "engine/work_pool.h"

#include <thread>

unsigned machine_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

