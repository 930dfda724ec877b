/*
 * Turns performance-counter ticks into seconds and GetLastError into an exception the caller
 * throws; the tick rate is fetched once, at the first now().
 */
#include "WinBenchSupport.h"

namespace bench {

double now() {
    static const double ticksPerSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / ticksPerSecond;
}

std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(format("%s failed (error %lu)", what.c_str(), GetLastError()));
}

} // namespace bench
