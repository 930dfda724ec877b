/*
 * Runs a function on its own thread for the lifetime of the object, and offers a monotonic clock
 * and a sleep.
 */
#include "Thread.h"

#include <time.h>

#include <thread>
#include <utility>

struct Thread::Handle {
    std::thread thread;
};

Thread::Thread(std::function<void()> body) : body(std::move(body)), handle(std::make_unique<Handle>()) {
    // this-> matters: the parameter of the same name was already moved from.
    handle->thread = std::thread(this->body);
}

Thread::~Thread() {
    // Blocks until the body returns.
    handle->thread.join();
}

std::uint64_t Thread::nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void Thread::sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
