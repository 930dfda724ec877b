#pragma once

// Statistics, formatting and the result-row format shared by the benchmark programs. Each
// platform's half (Win/LinuxBenchSupport.cpp, built into every program) defines the clock and the
// failure text; its header (Win/LinuxBenchSupport.h) adds process helpers.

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

// a[i] / b[i] for the samples of the same rounds.
inline std::vector<double> perRound(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ratios.push_back(a[i] / b[i]);
    }
    return ratios;
}

// Seconds on a monotonic clock.
double now();

// "{what} failed" with the system's last error.
std::runtime_error systemFailure(const std::string& what);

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

// A driver's main: what stops it goes to standard error after the program's name, with 1.
template <class Char>
int runReportingFailure(const char* program, int (*run)(int, Char**), int argc, Char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        progress(std::string(program) + ": " + e.what());
        return 1;
    }
}

} // namespace bench
