#include "InstanceFolder.h"

#include "ErrorHandling.h"
#include "FileTrust.h"
#include "Log.h"
#include "SysInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

// Empty when the folder is the user's alone: no one else can change the folders above it, and
// it is a folder of the user's own (not a link, which would lead elsewhere) with mode 0700.
tstring problemOf(const tstring& path) {
    const tstring above = FileTrust::problemOfFolderPath(path);
    if (!above.empty()) {
        return above;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 07777) == 0700) {
        return tstring();
    }
    return (tstrings::TextBuilder() << "\"" << path
                                    << "\" is not a folder of the user's own with mode 0700")
        .str();
}

tstring makePrivateFolder(const tstring& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken more than the group's and others' bits.
        chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        const int error = errno;
        throw makeError(SysError(tstrings::TextBuilder() << "mkdir(" << path << ") failed",
                                 apiAddress(mkdir), static_cast<std::uint32_t>(error)),
                        QV_SOURCE_POS);
    }
    const tstring problem = problemOf(path);
    if (!problem.empty()) {
        throw makeError(problem, QV_SOURCE_POS);
    }
    return path;
}

} // namespace

tstring instanceFolder() {
    const tstring runtimeDir =
        SysInfo::getEnvVariable(std::nothrow, QV_T("XDG_RUNTIME_DIR"), tstring());
    if (!runtimeDir.empty() && runtimeDir[0] == '/' && problemOf(runtimeDir).empty()) {
        return makePrivateFolder(runtimeDir + "/quorvel");
    }
    if (!runtimeDir.empty()) {
        QV_TRACE("XDG_RUNTIME_DIR \"" << runtimeDir
                                      << "\" is not an absolute folder of the user's own with "
                                         "mode 0700");
    }
    return makePrivateFolder("/tmp/quorvel-" + std::to_string(geteuid()));
}
