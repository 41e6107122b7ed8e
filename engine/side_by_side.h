// Two independent pieces of work, such as the two channels of a check, run
// at the same time on two threads when a second thread can be had, and one
// after the other when it cannot. Each piece must touch only its own data
// and must not throw; the results are the same either way.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

template <class First, class Second>
void run_side_by_side(First &&first, Second &&second) {
    std::thread helper;
    try {
        helper = std::thread(std::ref(second));
    } catch (const std::system_error &) {
        first();
        second();
        return;
    }
    first();
    helper.join();
}
