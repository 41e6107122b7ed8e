// Two independent pieces of work, such as the two channels of a check, run
// at the same time on two threads when a second thread can be had, and one
// after the other when it cannot. Each piece must touch only its own data
// and must not throw; the results are the same either way.
#pragma once

#include "engine/plain_thread.h"

template <class First, class Second>
void run_side_by_side(First &&first, Second &&second) {
    plain_thread helper;
    if (!helper.start(second)) {
        first();
        second();
        return;
    }
    first();
    helper.join();
}
