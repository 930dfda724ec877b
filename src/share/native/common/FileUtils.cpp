/*
 * Takes paths apart and joins them purely as text, without asking the file system whether they
 * exist.
 */
#include "FileUtils.h"

namespace FileUtils {

namespace {

// Looks only at characters before `end`. The index runs one ahead because an unsigned counter
// cannot go below 0.
std::size_t findLastSeparator(const tstring& path, std::size_t end) {
    for (std::size_t i = end; i > 0; --i) {
        if (isDirSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return tstring::npos;
}

} // namespace

tstring basename(const tstring& path) {
    const std::size_t pos = findLastSeparator(path, path.size());
    return pos == tstring::npos ? path : path.substr(pos + 1);
}

tstring dirname(const tstring& path) {
    std::size_t end = path.size();
    // A final "." component is dropped first, so "a/b/." gives "a", just as "a/b" does.
    if (end >= 2 && path[end - 1] == QV_T('.') && isDirSeparator(path[end - 2])) {
        end -= 2;
    }
    std::size_t pos = findLastSeparator(path, end);
    if (pos == tstring::npos) {
        return tstring();
    }
    // Skips a run of separators, so "a//b" gives "a".
    while (pos > 0 && isDirSeparator(path[pos - 1])) {
        --pos;
    }
    if (pos == 0 && leadingSeparatorIsRoot) {
        return path.substr(0, 1);
    }
    return path.substr(0, pos);
}

tstring stripExtension(const tstring& path) {
    const std::size_t dot = path.rfind(QV_T('.'));
    if (dot == tstring::npos) {
        return path;
    }
    const std::size_t sep = findLastSeparator(path, path.size());
    // The last dot belongs to a folder's name, as in "a.b/c", so there is no extension to remove.
    if (sep != tstring::npos && sep > dot) {
        return path;
    }
    return path.substr(0, dot);
}

tstring trimTrailingSeparators(const tstring& path) {
    std::size_t end = path.size();
    while (end > 0 && isDirSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

tstring joinPath(const tstring& first, const tstring& second) {
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    // A root "/" is trimmed to nothing here and gets its separator back below.
    const tstring head = trimTrailingSeparators(first);
    const tstring tail = isDirSeparator(second[0]) ? second.substr(1) : second;
    return head + dirSeparator + tail;
}

} // namespace FileUtils
