// The Linux half of the configuration benchmark.
#include "CfgBenchPlatform.h"
#include "HeapCount.h"
#include "LinuxBenchSupport.h"

#include <fstream>
#include <malloc.h>
#include <sys/stat.h>

namespace cfgbench {

const char* const appDir = "/opt/quorvel-bench/lib/app";
const char* const binDir = "/opt/quorvel-bench/bin";
const char* const rootDir = "/opt/quorvel-bench";
const char* const launcherPath = "/opt/quorvel-bench/bin/quorvel-bench";

const char* const residentName = "resident set";
const char* const rowHead = "Linux config";
const bool smallFileAgainstLimit = true;

void makeDirectory(const tstring& path) {
    // The result is not looked at, so a folder left by an earlier run is fine; one that could not
    // be made shows when writeFile throws.
    mkdir(tstrings::toUtf8(path).c_str(), 0755);
}

void writeFile(const tstring& path, const std::string& bytes) {
    std::ofstream out(tstrings::toUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing here brings out errors that the destructor would swallow. A failed open is caught
    // too, as the stream stays in its failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write a configuration file");
    }
}

std::string runSelf(const tstring_array& arguments) {
    // This link names the running binary whatever the working folder or argv[0] is.
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {"cfg-bench"};
    std::string shown;
    for (const tstring& argument : arguments) {
        args.push_back(tstrings::toUtf8(argument));
        shown += " " + args.back();
    }
    const bench::Finished run =
        bench::runProgram(self, args, bench::environmentWithout({}), true, 600);
    if (!run.succeeded()) {
        throw std::runtime_error("cfg-bench" + shown + " failed (" + run.describe() + ")");
    }
    return run.output;
}

// VmHWM, the high-water mark of the resident set. Linux keeps no peak of private memory; the heap
// count stands for it.
Peaks ownPeaks() {
    std::ifstream status("/proc/self/status");
    Peaks peaks;
    for (std::string line; std::getline(status, line);) {
        double kilobytes = 0;
        // Other lines fail to match at their first letters and leave the peak alone. The space in
        // the pattern also matches tabs; a figure of 5000 kB becomes 5,120,000 bytes.
        if (std::sscanf(line.c_str(), "VmHWM: %lf kB", &kilobytes) == 1) {
            peaks.resident = kilobytes * 1024;
        }
    }
    return peaks;
}

} // namespace cfgbench

std::size_t heapcount::blockSize(void* block) {
    // Can be more than was asked for, but stays the same while the block lives, so allocation and
    // release count equal amounts.
    return malloc_usable_size(block);
}

int main(int argc, char** argv) {
    tstring_array args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(tstrings::fromUtf8(argv[i]));
    }
    return cfgbench::run(args);
}
