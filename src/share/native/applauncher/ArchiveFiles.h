#pragma once

#include "tstrings.h"

#include <cstddef>
#include <string>

// The files beside the configured archive path <A> that belong to one set of inputs, named by a
// hash <h> of them, so that starts with other inputs (two images, two roads) keep their own:
//   <A>.<h>             the archive
//   <A>.<h>.rec         its record
//   <A>.<h>.state       the one attempt at making it: "making", then how it ended
//   <A>.<h>.lock        held by the one process that makes it
//   <A>.<h>.<id>.claim  held by a recording start for its whole life, then by the process that
//                       makes the archive from that start's record
//   <A>.<h>.<id>.job    what that process is to do
//   <A>.<h>.<id>.list   the start's record of its classes (a class list or an AOT configuration)
//   <A>.<h>.<id>.tmp    the archive while the runtime makes it
struct ArchiveFiles {
    ArchiveFiles(const tstring& configured, const std::string& inputs);
    // By the hash's sixteen digits.
    static ArchiveFiles withHash(const tstring& configured, const tstring& hash);

    tstring startFile(const tstring& id, const tchar* kind) const;

    tstring configured;
    tstring archive;
    tstring record;
    tstring state;
    tstring lock;

    static const tchar claimKind[];
    static const tchar jobKind[];
    static const tchar listKind[];
    static const tchar tmpKind[];

    // How many archives one configured path keeps.
    static const std::size_t kept = 4;

    // Removes, of the archives beside `configured`, all but the `kept` most recently used, and the
    // files of every start or making process that ended without removing its own. Never raises.
    static void tidy(const tstring& configured);
    // Raises unless the archive's folder has room for a record or an archive: 64 MB, or four
    // times the largest archive beside `configured`, whichever is more.
    static void requireRoom(const tstring& configured);

private:
    ArchiveFiles(const tstring& configured, const tstring& hash, int);
};
