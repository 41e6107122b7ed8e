// Two independent pieces of work, such as the two channels of a check, run
// at the same time on two threads when a helper of the work pool is free,
// and one after the other when none is. Each piece must touch only its own
// data and must not throw; the results are the same either way.
#pragma once

#include "core/work_pool.h"

template <class First, class Second>
void run_side_by_side(First &&first, Second &&second) {
    run_tasks(2, 2, [&](size_t i) {
        if (i == 0)
            first();
        else
            second();
    });
}
