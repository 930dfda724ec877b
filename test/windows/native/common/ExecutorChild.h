#pragma once

// The test program doubles as the child it starts: with the marker variable set, it records what
// it received and exits before any test runs (the way LLVM's ProgramTest re-runs itself).
// A child started hidden or without a console writes nowhere a test can read, so it writes a file.

#include "Log.h"
#include "LogCapture.h"
#include "OwnedHandle.h"
#include "TestSupport.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace executorchild {

constexpr wchar_t kMarker[] = L"QV_EXECUTOR_TEST_CHILD";
constexpr wchar_t kRecordFile[] = L"QV_EXECUTOR_TEST_RECORD";
constexpr wchar_t kExitCode[] = L"QV_EXECUTOR_TEST_EXIT";
constexpr wchar_t kSleepMs[] = L"QV_EXECUTOR_TEST_SLEEP_MS";

inline std::string hex(const std::wstring& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const wchar_t c : text) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += digits[(static_cast<unsigned>(c) >> shift) & 0xF];
        }
    }
    return out;
}

inline std::wstring unhex(const std::string& digits) {
    std::wstring out;
    for (std::size_t i = 0; i + 4 <= digits.size(); i += 4) {
        out += static_cast<wchar_t>(std::stoul(digits.substr(i, 4), nullptr, 16));
    }
    return out;
}

inline void writeRecord(const std::wstring& path) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    std::string text = "flags=" + std::to_string(startup.dwFlags) + "\n" +
                       "show=" + std::to_string(startup.wShowWindow) + "\n";
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; i < argc; ++i) {
        text += "arg=" + hex(argv[i]) + "\n";
    }
    LocalFree(argv);
    testsupport::writeFile(path, text);
}

inline bool actAsChildIfMarked() {
    if (testsupport::envValue(kMarker).empty()) {
        return false;
    }
    const std::wstring record = testsupport::envValue(kRecordFile);
    if (!record.empty()) {
        writeRecord(record);
    }
    const std::wstring sleepMs = testsupport::envValue(kSleepMs);
    if (!sleepMs.empty()) {
        Sleep(std::wcstoul(sleepMs.c_str(), nullptr, 0));
    }
    ExitProcess(std::wcstoul(testsupport::envValue(kExitCode, L"0").c_str(), nullptr, 0));
}

inline const bool isChild = actAsChildIfMarked();

// Sets an environment variable of this process (inherited by children) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const std::wstring& name, const std::wstring& value) : name(name) {
        const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (size != 0) {
            previous = testsupport::envValue(name);
        }
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name.c_str(), previous ? previous->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name;
    std::optional<std::wstring> previous;
};

// What a child recorded about its start.
struct Record {
    unsigned long startupFlags = 0;
    unsigned long showWindow = 0;
    std::vector<std::wstring> argv;
};

inline std::optional<Record> readRecord(const std::wstring& path) {
    const std::optional<std::string> text = testsupport::readFile(path);
    if (!text) {
        return std::nullopt;
    }
    Record record;
    std::size_t begin = 0;
    while (begin < text->size()) {
        std::size_t end = text->find('\n', begin);
        if (end == std::string::npos) {
            end = text->size();
        }
        const std::string line = text->substr(begin, end - begin);
        begin = end + 1;
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "flags") {
            record.startupFlags = std::stoul(value);
        } else if (key == "show") {
            record.showWindow = std::stoul(value);
        } else if (key == "arg") {
            record.argv.push_back(unhex(value));
        }
    }
    return record;
}

// Marks children started in this scope as test children that record into `recordPath` and exit
// with `exitCode`.
class ChildScope {
public:
    explicit ChildScope(const std::wstring& recordPath, std::uint32_t exitCode = 0)
        : marker(kMarker, L"1"), record(kRecordFile, recordPath),
          exit(kExitCode, std::to_wstring(exitCode)) {}

private:
    ScopedEnv marker;
    ScopedEnv record;
    ScopedEnv exit;
};

// The job the restart road puts its child into.
inline OwnedHandle killOnCloseJob() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
        throw std::runtime_error("cannot make the job");
    }
    return job;
}

} // namespace executorchild
