#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A thread of the launcher's own, joined when the object goes; defined by the platform's half
// (the system's own threads: on Windows the C++ library's would bring a thread library into
// every launcher).
class Thread {
public:
    explicit Thread(std::function<void()> body);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    static void sleepMilliseconds(unsigned milliseconds);
    // A clock that only moves forward, in milliseconds from some fixed point.
    static std::uint64_t nowMilliseconds();

    struct Handle;

private:
    std::function<void()> body;
    std::unique_ptr<Handle> handle;
};
