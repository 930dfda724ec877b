#pragma once

#include "tstrings.h"

// Path strings, spelt as the platform spells them.
namespace FileUtils {

// The platform's facts, defined by its half.
// Between the entries of a path list, such as a class path.
extern const tchar pathListSeparator;
// Written between the parts that joinPath joins.
extern const tchar dirSeparator;
// Every character that separates directories when a path is read.
bool isDirSeparator(tchar c);
// A path that names its place from the current directory, which a path read from a file must
// not depend on.
bool isRelativePath(const tstring& path);
// Whether a path's leading separator is the file system's root, so that the directory of "/x" is
// "/"; Windows paths keep their drive or server in front of it.
extern const bool leadingSeparatorIsRoot;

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
