#pragma once

// The Windows half of the benchmark support: memory counters and handles.

#include "BenchSupport.h"

#include <windows.h>

#include <psapi.h>

namespace bench {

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
