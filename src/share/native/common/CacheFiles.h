#pragma once

#include "tstrings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The file calls of a cache the launcher keeps for its user, each defined by the platform's half.
// Failures raise, except where a function says otherwise.
//
// What the launcher reads from a cache it also trusts: another user who could change it could make
// this user's start run their code. So a cache lives in a folder that is the user's own (see
// requireOwnFolder) and is read with readOwn and Claim::take, which take only files that are the
// user's own.
namespace CacheFiles {

struct Stamp {
    enum Kind { Missing, File, Folder };
    Kind kind = Missing;
    std::uint64_t size = 0;
    // The last modification in the file system's own finest unit.
    std::int64_t modified = 0;
};

// Never raises: what cannot be asked about is Missing.
Stamp stamp(const tstring& path);
// The names of a folder's entries, without "." and "..", in no particular order.
tstring_array list(const tstring& folder);
// At most maxBytes from the file's start.
std::string readStart(const tstring& path, std::size_t maxBytes);
// The same for a file of the cache. Raises, naming the path and what is wrong, unless it is a
// regular file owned by the user or the system (Linux: root; Windows: SYSTEM, Administrators,
// TrustedInstaller) that nobody else may write to or delete (Linux: no write bit for group or
// others; Windows: no access entry granting others write, delete or a change of its security).
// Never follows a symbolic link (Windows: any reparse point), never opens a FIFO, device or socket,
// so it cannot block.
std::string readOwn(const tstring& path, std::size_t maxBytes);
// As readOwn, handing at most maxBytes to `take` a piece at a time instead of keeping them; how
// many it handed over.
std::uint64_t readOwnInPieces(const tstring& path, std::uint64_t maxBytes,
                              const std::function<void(const char*, std::size_t)>& take);
// Raises, naming the path and what is wrong, unless `folder` is a folder owned by the user or the
// system that nobody else may write to (as readOwn's files); on Linux also unless every folder
// above it, resolved, is owned by the user or root and, where others may write it, sticky, so
// that nobody else can swap the folder for another.
void requireOwnFolder(const tstring& folder);
// Written beside the file and renamed into place, so that a reader finds the old content or the
// whole new one.
void writeAtomically(const tstring& path, const std::string& bytes);
// Fails when the file exists; leaves none behind when it fails.
void writeNew(const tstring& path, const std::string& bytes);
// Replaces `to`, if it exists, in one step.
void rename(const tstring& from, const tstring& to);
// Never raises; false when nothing was removed.
bool remove(const tstring& path);
// Each folder it makes is the user's alone: mode 0700 on Linux; on Windows with access for the
// user, SYSTEM and Administrators only. Folders that exist are left as they are.
void createFolders(const tstring& path);
// One folder in an existing one, made as createFolders makes them; fine when it exists.
void makeFolder(const tstring& path);
// The bytes one file written there can take: the free space, and on Linux no more than the
// process's file size limit.
std::uint64_t freeBytes(const tstring& folder);
// Gives the file the current time as its modification time; false when it cannot.
bool touch(const tstring& path);
// Different for every start, also for two that run at once.
tstring uniqueName();
// The folder for the user's caches ($USERCACHEDIR); raises when the system's settings give none
// that can be used.
tstring userCacheDir();

// Below the runtime folder.
extern const tchar* const runtimeJvmLibrary;
// The runtime's own class-data archive, which a dynamic one builds on.
extern const tchar* const runtimeBaseArchive;

// A file held by one process at a time, which the system lets go when that process ends, however
// it ends.
class Claim {
public:
    // Makes the file, holding it, with this content; fails when it exists.
    static std::unique_ptr<Claim> create(const tstring& path, const std::string& content);
    // Null while another process holds it, or when it is gone. Raises for a file that readOwn
    // would refuse.
    static std::unique_ptr<Claim> take(const tstring& path);
    // Waits while another process holds it; null when it is gone.
    static std::unique_ptr<Claim> await(const tstring& path);

    struct Handle;
    // For the platform's half.
    Claim(const tstring& path, std::unique_ptr<Handle> handle, std::string content);
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    const std::string& content() const { return text; }
    // The file goes; the hold ends with the object.
    void remove();

private:
    tstring path;
    std::unique_ptr<Handle> handle;
    std::string text;
};

} // namespace CacheFiles
