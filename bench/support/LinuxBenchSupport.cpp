/*
 * Reads the monotonic clock as seconds and wraps errno's text in an exception that the caller
 * throws.
 */
#include "LinuxBenchSupport.h"

namespace bench {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(format("%s failed (%s)", what.c_str(), std::strerror(errno)));
}

} // namespace bench
