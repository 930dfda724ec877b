#include "ErrorHandling.h"
#include "FileUtils.h"

#include <windows.h>

#include <cstdlib>
#include <direct.h>
#include <memory>

namespace FileUtils {

namespace {

struct FreeDeleter {
    void operator()(wchar_t* p) const { std::free(p); }
};
typedef std::unique_ptr<wchar_t, FreeDeleter> CrtBuffer;

} // namespace

const wchar_t pathListSeparator = L';';
const wchar_t dirSeparator = L'\\';

bool isDirSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// As the shell's PathIsRelative: "\jre" (on the current drive) and "C:jre" (from that drive's
// current folder) have a root of sorts and stay as written.
bool isRelativePath(const tstring& path) {
    const bool rooted = !path.empty() && isDirSeparator(path[0]);
    const bool withDrive = path.size() >= 2 && path[1] == L':';
    return !rooted && !withDrive;
}

bool pathExists(const tstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

tstring toAbsolutePath(const tstring& path) {
    if (path.empty()) {
        const CrtBuffer cwd(_wgetcwd(nullptr, 0));
        if (!cwd) {
            throw makeError("_tgetcwd() failed", QV_SOURCE_POS);
        }
        const tstring result(cwd.get());
        if (result.empty()) {
            throw makeError("_tgetcwd() returned empty string", QV_SOURCE_POS);
        }
        return result;
    }
    // Not _wfullpath: the msvcrt one allocates MAX_PATH characters and fails for longer paths.
    std::wstring buffer(260, L'\0');
    for (;;) {
        const DWORD count =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), &buffer[0], nullptr);
        if (count == 0) {
            throw makeError(tstrings::TextBuilder() << "_tfullpath(" << path << ") failed",
                            QV_SOURCE_POS);
        }
        if (count < buffer.size()) {
            return tstring(buffer.data(), count);
        }
        buffer.resize(count);
    }
}

} // namespace FileUtils
