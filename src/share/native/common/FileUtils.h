#pragma once

#include "tstrings.h"

// Path strings: both '\' and '/' separate directories when read; '\' is written.
namespace FileUtils {

constexpr wchar_t pathListSeparator = L';';

bool isDirSeparator(wchar_t c);
tstring basename(const tstring& path);
tstring dirname(const tstring& path);
tstring stripExtension(const tstring& path);
tstring trimTrailingSeparators(const tstring& path);
tstring joinPath(const tstring& first, const tstring& second);

// Ask the file system.
bool pathExists(const tstring& path);
tstring toAbsolutePath(const tstring& path);

class PathBuilder {
public:
    PathBuilder() = default;
    explicit PathBuilder(const tstring& first) : path(first) {}

    PathBuilder& append(const tstring& part) {
        path = joinPath(path, part);
        return *this;
    }
    PathBuilder& operator<<(const tstring& part) { return append(part); }
    operator tstring() const { return path; }
    tstring str() const { return path; }

private:
    tstring path;
};

} // namespace FileUtils
