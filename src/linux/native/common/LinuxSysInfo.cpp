#include "ErrorHandling.h"
#include "FileUtils.h"
#include "LinuxStrings.h"
#include "SysInfo.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace SysInfo {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file of /proc, whose size no stat tells: read to its end.
std::string readProcFile(const char* path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "fopen(" << path << ") failed",
                                 apiAddress(std::fopen), static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
    std::string content;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) != 0;) {
        content.append(buffer, got);
    }
    return content;
}

} // namespace

// The kernel's copy of the arguments as the process received them, NUL after each.
tstring_array getCommandArgs(ProgramNameMode mode) {
    const std::string cmdline = readProcFile("/proc/self/cmdline");
    tstring_array result;
    std::size_t from = 0;
    for (std::size_t end; (end = cmdline.find('\0', from)) != std::string::npos; from = end + 1) {
        result.push_back(tstrings::fromSystemBytes(cmdline.data() + from, end - from));
    }
    if (mode == ExcludeProgramName && !result.empty()) {
        result.erase(result.begin());
    }
    return result;
}

void* getCurrentModuleHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getCurrentModuleHandle), &info) == 0) {
        throw makeError("dladdr() failed", QV_SOURCE_POS);
    }
    return info.dli_fbase;
}

// This code is linked into the executable itself.
tstring getCurrentModulePath() {
    return getProcessModulePath();
}

// The kernel's link names the executable's real path, whatever link started it.
tstring getProcessModulePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t count = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (count < 0) {
            const int error = errno;
            throw makeError(SysError(tstrings::TextBuilder() << "readlink(/proc/self/exe) failed",
                                     apiAddress(readlink), static_cast<std::uint32_t>(error)),
                            QV_SOURCE_POS);
        }
        if (static_cast<std::size_t>(count) < buffer.size()) {
            return tstrings::fromSystemBytes(buffer.data(), static_cast<std::size_t>(count));
        }
        buffer.resize(buffer.size() * 2);
    }
}

tstring getEnvVariable(const tstring& name) {
    const char* value = std::getenv(tstrings::toSystemBytes(name).c_str());
    if (value == nullptr) {
        throw makeError(tstrings::TextBuilder()
                            << "getenv(" << name << ") failed. Variable not set",
                        QV_SOURCE_POS);
    }
    return tstrings::fromSystemBytes(value, std::char_traits<char>::length(value));
}

tstring getEnvVariable(const std::nothrow_t&, const tstring& name, const tstring& defValue) {
    const char* value = std::getenv(tstrings::toSystemBytes(name).c_str());
    if (value == nullptr) {
        return defValue;
    }
    return tstrings::fromSystemBytes(value, std::char_traits<char>::length(value));
}

void setEnvVariable(const tstring& name, const tstring& value) {
    if (setenv(tstrings::toSystemBytes(name).c_str(), tstrings::toSystemBytes(value).c_str(), 1) !=
        0) {
        const int error = errno;
        throw makeError(
            SysError(tstrings::TextBuilder() << "setenv(" << name << ", " << value << ") failed",
                     apiAddress(setenv), static_cast<std::uint32_t>(error)),
            QV_SOURCE_POS);
    }
}

void unsetEnvVariable(const tstring& name) {
    if (unsetenv(tstrings::toSystemBytes(name).c_str()) != 0) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "unsetenv(" << name << ") failed",
                                 apiAddress(unsetenv), static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
}

} // namespace SysInfo
