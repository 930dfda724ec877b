#pragma once

// Statistics, timing and the result-row format shared by the benchmark programs.

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Linear interpolation between the order statistics; q in [0, 1].
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double pos = q * double(values.size() - 1);
    const std::size_t lo = std::size_t(pos);
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - double(lo));
}

inline double median(const std::vector<double>& values) {
    return quantile(values, 0.5);
}

inline double iqr(const std::vector<double>& values) {
    return quantile(values, 0.75) - quantile(values, 0.25);
}

inline double now() {
    static const double ticksPerSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / ticksPerSecond;
}

inline std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return std::string(buffer,
                       n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

inline std::string megabytes(double bytes) {
    return format("%.2f MB", bytes / (1024.0 * 1024.0));
}

inline std::string fileSize(double bytes) {
    return bytes < 1024 * 1024 ? format("%.0f KB", bytes / 1024) : megabytes(bytes);
}

inline const char* verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// One line of the final table; run-bench.sh collects the lines that start with "ROW".
inline void printRow(const std::string& name, const std::string& figure, const std::string& target,
                     const std::string& verdict) {
    std::printf("ROW\t%s\t%s\t%s\t%s\n", name.c_str(), figure.c_str(), target.c_str(),
                verdict.c_str());
    std::fflush(stdout);
}

inline void progress(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

inline std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(format("%s failed (error %lu)", what.c_str(), GetLastError()));
}

// Peak working set and peak private bytes. Both stay readable after the process has ended on
// Windows; Wine drops them with the process and reports PeakPagefileUsage as the current value.
struct MemoryPeak {
    double workingSet = 0;
    double pagefile = 0;

    void add(HANDLE process) {
        PROCESS_MEMORY_COUNTERS_EX pmc{};
        if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                                 sizeof pmc)) {
            workingSet = std::max(workingSet, double(pmc.PeakWorkingSetSize));
            pagefile = std::max(pagefile, double(pmc.PeakPagefileUsage));
        }
    }
};

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : h(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return h; }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        h = nullptr;
    }

private:
    HANDLE h;
};

} // namespace bench
