// The Windows half of the configuration benchmark.
#include "CfgBenchPlatform.h"
#include "HeapCount.h"
#include "WinBenchSupport.h"

#include <fstream>
#include <malloc.h>

namespace cfgbench {

const wchar_t* const appDir = L"C:\\Program Files\\Quorvel Bench\\app";
const wchar_t* const binDir = L"C:\\Program Files\\Quorvel Bench";
const wchar_t* const rootDir = L"C:\\Program Files\\Quorvel Bench";
const wchar_t* const launcherPath = L"C:\\Program Files\\Quorvel Bench\\Quorvel Bench.exe";

const char* const residentName = "working set";
const char* const rowHead = "config";
const bool smallFileAgainstLimit = false;

void makeDirectory(const tstring& path) {
    // The result is ignored, so an existing folder does no harm; a missing one makes the later
    // writeFile throw.
    CreateDirectoryW(path.c_str(), nullptr);
}

void writeFile(const tstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write a configuration file");
    }
}

namespace {

tstring selfPath() {
    tstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        // A path that does not fit is cut and the buffer's size returned, so only a smaller result
        // is whole. With 260 characters of room, a path of 259 is accepted, while a longer one
        // doubles the buffer to 520.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Enough for the benchmark's own arguments, which hold no double quote.
tstring quoted(const tstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

std::string runSelf(const tstring_array& arguments) {
    // TRUE makes both pipe ends inheritable, which the child's stdout needs.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        throw bench::systemFailure("CreatePipe");
    }
    const bench::OwnedHandle reader(readEnd);
    bench::OwnedHandle writer(writeEnd);
    // Takes inheritance back from the read end before the child starts, so that only this process
    // holds it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With this flag all three handles count, so stdin and stderr are passed on and the child's
    // messages still reach the console.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const tstring self = selfPath();
    tstring commandLine = quoted(self);
    for (const tstring& argument : arguments) {
        commandLine += L" " + quoted(argument);
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer rather
    // than a constant one.
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
        throw bench::systemFailure("CreateProcessW");
    }
    const bench::OwnedHandle process(pi.hProcess);
    const bench::OwnedHandle thread(pi.hThread);
    // Only the child may hold the write end, or the read below never sees the end.
    writer.reset();

    std::string out;
    char buffer[256];
    DWORD got = 0;
    // Reading comes before waiting: a child blocked on a full pipe would never exit. The loop ends
    // when the child's write end closes and ReadFile fails.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        out.append(buffer, got);
    }
    WaitForSingleObject(process.get(), INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    if (exitCode != 0) {
        throw std::runtime_error(
            bench::format("cfg-bench %ls failed (exit code %lu)", commandLine.c_str(), exitCode));
    }
    return out;
}

Peaks ownPeaks() {
    bench::MemoryPeak peak;
    peak.add(GetCurrentProcess());
    return {peak.workingSet, peak.pagefile};
}

} // namespace cfgbench

std::size_t heapcount::blockSize(void* block) {
    // Needs a live block from malloc; allocate and release both rule out null before asking.
    return _msize(block);
}

int wmain(int argc, wchar_t** argv) {
    return cfgbench::run(tstring_array(argv + 1, argv + argc));
}
