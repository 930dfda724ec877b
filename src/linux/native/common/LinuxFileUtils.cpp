#include "ErrorHandling.h"
#include "FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace FileUtils {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

tstring currentDir() {
    const std::unique_ptr<char, FreeDeleter> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "getcwd() failed", apiAddress(getcwd),
                                 static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
    return cwd.get();
}

} // namespace

// The JVM's separator on Linux.
const char pathListSeparator = ':';
const char dirSeparator = '/';
const bool leadingSeparatorIsRoot = true;

// A backslash is an ordinary character of a Linux file name.
bool isDirSeparator(char c) {
    return c == '/';
}

bool isRelativePath(const tstring& path) {
    return path.empty() || path[0] != '/';
}

bool pathExists(const tstring& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Only made absolute, not resolved: links and ".." stay as the caller wrote them.
tstring toAbsolutePath(const tstring& path) {
    if (path.empty()) {
        return currentDir();
    }
    if (path[0] == '/') {
        return path;
    }
    return joinPath(currentDir(), path);
}

} // namespace FileUtils
