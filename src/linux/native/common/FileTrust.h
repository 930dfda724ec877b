#pragma once

#include "tstrings.h"

#include <sys/stat.h>
#include <sys/types.h>

// Whether a file the launcher is to trust can have been changed by someone other than the user
// who runs it and root: whoever can write an archive the JVM maps, or a file of JVM options, can
// make this user's start run their code.
namespace FileTrust {

enum class Kind { File, Folder };

// What is wrong with a file of this status for `user`, as words that follow its quoted path
// ("is owned by user 2001", "can be written by its group (mode 0664)"); empty when nothing is.
// A file must be a regular file, a folder a directory: opening anything else can block or talk
// to a device.
tstring problem(const struct stat& info, uid_t user, Kind kind);
// Only who owns it and who else may write it, whatever kind of file it is.
tstring writerProblem(const struct stat& info, uid_t user);

// The same for an open descriptor and the process's effective user.
tstring problemOfOpen(int fd, Kind kind);

// The same for a folder and, resolved, each folder above it. Those above may be writable by
// others where the sticky bit keeps them from renaming what they do not own (/tmp).
tstring problemOfFolderPath(const tstring& path);

} // namespace FileTrust
