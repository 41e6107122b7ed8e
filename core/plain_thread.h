// One thread started without exceptions: when the system cannot start it
// (no memory for its stack, a limit on threads), start says false and the
// caller does the work itself. A std::thread would throw, and a process short
// of memory may not even get the exception object: it ends in terminate.
#pragma once

#include <pthread.h>

class plain_thread {
public:
    plain_thread() = default;
    plain_thread(const plain_thread &) = delete;
    plain_thread &operator=(const plain_thread &) = delete;
    ~plain_thread() { join(); }

    // Runs fn() on a new thread. fn must outlive the thread and must not
    // throw. False, with nothing started, when the system refuses.
    template <class F>
    bool start(F &fn) {
        if (running_) return false;
        running_ = pthread_create(&id_, nullptr, &call<F>, &fn) == 0;
        return running_;
    }

    // Waits for the thread, when one was started.
    void join() {
        if (running_) pthread_join(id_, nullptr);
        running_ = false;
    }

private:
    template <class F>
    static void *call(void *fn) {
        (*static_cast<F *>(fn))();
        return nullptr;
    }

    pthread_t id_{};
    bool running_ = false;
};
