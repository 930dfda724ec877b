/*
 * Turns the status of a file or folder into words for what is wrong with it, or into empty text,
 * which callers take as approval. Kind, owner and write permission are checked in that order, and
 * the first finding is the one reported. Descriptors and paths are judged for the effective user;
 * a path is also followed up to the root, with a milder rule for the folders above.
 */
#include "FileTrust.h"

#include "ErrorHandling.h"
#include "FileUtils.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace FileTrust {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Takes three bits per digit from the right: a regular file's 0100664 is masked to 0664, then
// yields 4, 6, 6 and 0.
tstring modeText(mode_t mode) {
    tchar digits[5] = {'0', '0', '0', '0', 0};
    mode &= 07777;
    for (int i = 3; i >= 0; --i, mode >>= 3) {
        digits[i] = static_cast<tchar>('0' + (mode & 7));
    }
    return digits;
}

tstring kindProblem(const struct stat& info, Kind kind) {
    if (kind == Kind::Folder) {
        return S_ISDIR(info.st_mode) ? tstring() : tstring(QV_T("is not a folder"));
    }
    if (S_ISREG(info.st_mode)) {
        return tstring();
    }
    return S_ISDIR(info.st_mode) ? QV_T("is a folder") : QV_T("is not a regular file");
}

tstring ownerProblem(const struct stat& info, uid_t user) {
    if (info.st_uid == user || info.st_uid == 0) {
        return tstring();
    }
    return (tstrings::TextBuilder()
            << QV_T("is owned by user ") << static_cast<unsigned long>(info.st_uid))
        .str();
}

// An ancestor only has to keep others from swapping the folder below it.
tstring ancestorProblem(const struct stat& info, uid_t user) {
    tstring problem = kindProblem(info, Kind::Folder);
    if (problem.empty()) {
        problem = ownerProblem(info, user);
    }
    // The sticky bit makes the difference: a folder with mode 1777 passes, one with 0777 does not.
    // The text says "others" for the group's write bit as well.
    if (problem.empty() && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        (info.st_mode & S_ISVTX) == 0) {
        problem = (tstrings::TextBuilder() << QV_T("can be written by others (mode ")
                                           << modeText(info.st_mode) << QV_T(")"))
                      .str();
    }
    return problem;
}

tstring quoted(const tstring& path, const tstring& problem) {
    return (tstrings::TextBuilder() << QV_T("\"") << path << QV_T("\" ") << problem).str();
}

} // namespace

tstring problem(const struct stat& info, uid_t user, Kind kind) {
    const tstring found = kindProblem(info, kind);
    return found.empty() ? writerProblem(info, user) : found;
}

tstring writerProblem(const struct stat& info, uid_t user) {
    const tstring found = ownerProblem(info, user);
    if (!found.empty()) {
        return found;
    }
    const char* whom = nullptr;
    // Others come before the group, so 0666 is reported as writable by others and 0664 as writable
    // by its group.
    if ((info.st_mode & S_IWOTH) != 0) {
        whom = "can be written by others (mode ";
    } else if ((info.st_mode & S_IWGRP) != 0) {
        whom = "can be written by its group (mode ";
    }
    if (whom == nullptr) {
        return tstring();
    }
    return (tstrings::TextBuilder() << whom << modeText(info.st_mode) << QV_T(")")).str();
}

tstring problemOfOpen(int fd, Kind kind) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return (tstrings::TextBuilder() << QV_T("cannot be asked about: ") << lastCRTError()).str();
    }
    return problem(info, geteuid(), kind);
}

tstring problemOfFolderPath(const tstring& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return quoted(
            path,
            (tstrings::TextBuilder() << QV_T("cannot be asked about: ") << lastCRTError()).str());
    }
    const uid_t user = geteuid();
    // The folder itself gets the strict rule: here a sticky bit does not excuse write access for
    // group or others.
    const tstring own = problem(info, user, Kind::Folder);
    if (!own.empty()) {
        return quoted(path, own);
    }
    // Links are resolved first, so that the walk visits the folders that really lead to this one,
    // not those of the spelling given.
    const std::unique_ptr<char, FreeDeleter> real(realpath(path.c_str(), nullptr));
    if (!real) {
        return quoted(
            path,
            (tstrings::TextBuilder() << QV_T("cannot be resolved: ") << lastCRTError()).str());
    }
    // For /run/user/1000 this checks /run/user, /run and /. An empty dirname is taken as the root,
    // where the loop ends after checking it too.
    for (tstring above = FileUtils::dirname(real.get());; above = FileUtils::dirname(above)) {
        if (above.empty()) {
            above = QV_T("/");
        }
        if (stat(above.c_str(), &info) != 0) {
            return quoted(above, (tstrings::TextBuilder()
                                  << QV_T("cannot be asked about: ") << lastCRTError())
                                     .str());
        }
        const tstring found = ancestorProblem(info, user);
        if (!found.empty()) {
            return quoted(above, found);
        }
        if (above == QV_T("/")) {
            return tstring();
        }
    }
}

} // namespace FileTrust
