#include "ErrorHandling.h"
#include "FileUtils.h"
#include "SysInfo.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace SysInfo {

namespace {

// glibc hands every initialiser of the executable the argument vector it then hands main. Kept
// from there, the arguments are main's own bytes and need no /proc, which some containers and
// chroots lack.
int startArgc = 0;
char** startArgv = nullptr;

void keepStartArguments(int argc, char** argv, char**) {
    startArgc = argc;
    startArgv = argv;
}

__attribute__((used, section(".init_array"))) void (*const keepStartArgumentsAtStart)(
    int, char**, char**) = keepStartArguments;

std::string readExeLink() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t count = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (count < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(count) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(count));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool sameFile(const char* first, const char* second) {
    struct stat a, b;
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The kernel marks the link of an executable whose file was removed or replaced; the launcher
// still stands for the image it was started from, not for a file of the marked name.
std::string withoutDeletedMark(const std::string& link) {
    static const char mark[] = " (deleted)";
    const std::size_t markSize = sizeof mark - 1;
    if (link.size() <= markSize || link.compare(link.size() - markSize, markSize, mark) != 0 ||
        sameFile(link.c_str(), "/proc/self/exe")) {
        return link;
    }
    return link.substr(0, link.size() - markSize);
}

// Run as "ld-linux-x86-64.so.2 bin/hello", the kernel executed the loader itself and loaded no
// interpreter for it (AT_BASE 0): /proc/self/exe names the loader.
bool startedThroughLoader() {
    return getauxval(AT_BASE) == 0;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The name the program was executed by, which the loader also sets when it is the one that
// loaded the program; relative to the directory the process started in.
tstring realPathOfExecFn() {
    const char* const name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name == nullptr || *name == '\0') {
        throw makeError("Nothing names the launcher's executable: /proc/self/exe cannot be read "
                        "and the kernel recorded no file name",
                        QV_SOURCE_POS);
    }
    const std::unique_ptr<char, FreeDeleter> real(realpath(name, nullptr));
    if (!real) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "realpath(" << name << ") failed",
                                 apiAddress(realpath), static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
    return real.get();
}

} // namespace

// A program that takes options out of its argv, as GoogleTest's main does, ends it earlier.
tstring_array getCommandArgs(ProgramNameMode mode) {
    tstring_array result;
    for (int i = mode == ExcludeProgramName ? 1 : 0; i < startArgc && startArgv[i] != nullptr;
         ++i) {
        result.push_back(startArgv[i]);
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

// The kernel's link names the executable's real path, whatever link started it; without /proc,
// the name it was executed by, resolved the same way.
tstring getProcessModulePath() {
    if (!startedThroughLoader()) {
        const std::string link = readExeLink();
        if (!link.empty()) {
            return withoutDeletedMark(link);
        }
    }
    return realPathOfExecFn();
}

tstring getEnvVariable(const tstring& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        throw makeError(tstrings::TextBuilder()
                            << "getenv(" << name << ") failed. Variable not set",
                        QV_SOURCE_POS);
    }
    return value;
}

tstring getEnvVariable(const std::nothrow_t&, const tstring& name, const tstring& defValue) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return defValue;
    }
    return value;
}

void setEnvVariable(const tstring& name, const tstring& value) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
        const int error = errno;
        throw makeError(
            SysError(tstrings::TextBuilder() << "setenv(" << name << ", " << value << ") failed",
                     apiAddress(setenv), static_cast<std::uint32_t>(error)),
            QV_SOURCE_POS);
    }
}

void unsetEnvVariable(const tstring& name) {
    if (unsetenv(name.c_str()) != 0) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "unsetenv(" << name << ") failed",
                                 apiAddress(unsetenv), static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
}

// As the XDG base directory rules say: a relative XDG_CONFIG_HOME is ignored.
tstring getUserConfigDir() {
    const tstring configHome = getEnvVariable(std::nothrow, QV_T("XDG_CONFIG_HOME"), tstring());
    if (!FileUtils::isRelativePath(configHome)) {
        return configHome;
    }
    const char* const home = std::getenv("HOME");
    if (home == nullptr) {
        throw makeError("The user's configuration folder is unknown: HOME is not set",
                        QV_SOURCE_POS);
    }
    const tstring homeDir = home;
    if (FileUtils::isRelativePath(homeDir)) {
        throw makeError(tstrings::TextBuilder()
                            << "The user's configuration folder is unknown: HOME is \"" << homeDir
                            << "\", not an absolute path",
                        QV_SOURCE_POS);
    }
    return FileUtils::PathBuilder(homeDir).append(QV_T(".config"));
}

} // namespace SysInfo
