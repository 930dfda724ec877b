#include "CacheFiles.h"

#include "ErrorHandling.h"
#include "FileTrust.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace CacheFiles {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Keeps errno, so that a failure raised after the descriptor went still reads its code.
    ~Descriptor() {
        if (fd >= 0) {
            const int error = errno;
            close(fd);
            errno = error;
        }
    }
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

[[noreturn]] void raise(const tchar* call, const tstring& path, const void* api) {
    const int error = errno;
    throw makeError(
        SysError(tstrings::TextBuilder() << call << QV_T("(") << path << QV_T(") failed"), api,
                 static_cast<std::uint32_t>(error)),
        QV_SOURCE_POS);
}

void writeAll(int fd, const std::string& bytes, const tstring& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            raise(QV_T("write"), path, apiAddress(write));
        }
        done += static_cast<std::size_t>(written);
    }
}

// One read, tried again when a signal cut it short; 0 at the end.
std::size_t readSome(int fd, char* into, std::size_t size, const tstring& path) {
    for (;;) {
        const ssize_t got = read(fd, into, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            raise(QV_T("read"), path, apiAddress(read));
        }
    }
}

std::string readAll(int fd, std::size_t maxBytes, const tstring& path) {
    std::string bytes(maxBytes, '\0');
    std::size_t done = 0;
    for (std::size_t got = 1; done < maxBytes && got != 0; done += got) {
        got = readSome(fd, &bytes[done], maxBytes - done, path);
    }
    bytes.resize(done);
    return bytes;
}

[[noreturn]] void refuseKind(const tstring& path, const struct stat& info) {
    const tchar* const kind = S_ISLNK(info.st_mode)   ? QV_T("is a symbolic link")
                              : S_ISDIR(info.st_mode) ? QV_T("is a folder")
                                                      : QV_T("is not a regular file");
    throw makeError(tstrings::TextBuilder() << QV_T("\"") << path << QV_T("\" ") << kind,
                    QV_SOURCE_POS);
}

// What the launcher reads from its cache must be a regular file: anything else is refused before
// it is opened. Should it be swapped for something else meanwhile, the open neither follows a link
// nor waits for a writer (a FIFO, a device), and the caller judges what was opened. -1 with errno
// set when there is nothing to open.
int openOwn(const tstring& path, int flags) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        refuseKind(path, info);
    }
    return open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

[[noreturn]] void refuseOpen(const tstring& path) {
    if (errno == ELOOP || errno == EISDIR) {
        throw makeError(tstrings::TextBuilder()
                            << QV_T("\"") << path << QV_T("\" ")
                            << (errno == ELOOP ? QV_T("is a symbolic link") : QV_T("is a folder")),
                        QV_SOURCE_POS);
    }
    raise(QV_T("open"), path, apiAddress(open));
}

void requireOwn(int fd, const tstring& path) {
    const tstring problem = FileTrust::problemOfOpen(fd, FileTrust::Kind::File);
    if (!problem.empty()) {
        throw makeError(tstrings::TextBuilder() << QV_T("\"") << path << QV_T("\" ") << problem,
                        QV_SOURCE_POS);
    }
}

bool sameFile(int fd, const std::string& path) {
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

struct Claim::Handle {
    explicit Handle(int fd) : fd(fd) {}
    Descriptor fd;
};

const tchar* const runtimeJvmLibrary = QV_T("lib/server/libjvm.so");
const tchar* const runtimeBaseArchive = QV_T("lib/server/classes.jsa");

Stamp stamp(const tstring& path) {
    struct stat info;
    Stamp result;
    if (stat(path.c_str(), &info) != 0) {
        return result;
    }
    result.kind = S_ISDIR(info.st_mode) ? Stamp::Folder : Stamp::File;
    result.size = static_cast<std::uint64_t>(info.st_size);
    result.modified =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return result;
}

tstring_array list(const tstring& folder) {
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        raise(QV_T("opendir"), folder, apiAddress(opendir));
    }
    tstring_array names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

std::string readStart(const tstring& path, std::size_t maxBytes) {
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        raise(QV_T("open"), path, apiAddress(open));
    }
    return readAll(fd.get(), maxBytes, path);
}

std::string readOwn(const tstring& path, std::size_t maxBytes) {
    std::string bytes;
    readOwnInPieces(path, maxBytes,
                    [&bytes](const char* piece, std::size_t size) { bytes.append(piece, size); });
    return bytes;
}

std::uint64_t readOwnInPieces(const tstring& path, std::uint64_t maxBytes,
                              const std::function<void(const char*, std::size_t)>& take) {
    const Descriptor fd(openOwn(path, O_RDONLY));
    if (!fd) {
        refuseOpen(path);
    }
    requireOwn(fd.get(), path);
    std::vector<char> piece(64 << 10);
    std::uint64_t done = 0;
    for (std::size_t got = 1; done < maxBytes && got != 0; done += got) {
        got = readSome(
            fd.get(), piece.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), maxBytes - done)), path);
        take(piece.data(), got);
    }
    return done;
}

void requireOwnFolder(const tstring& folder) {
    const tstring problem = FileTrust::problemOfFolderPath(folder);
    if (!problem.empty()) {
        throw makeError(problem, QV_SOURCE_POS);
    }
}

void writeNew(const tstring& path, const std::string& bytes) {
    const Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        raise(QV_T("open"), path, apiAddress(open));
    }
    try {
        writeAll(fd.get(), bytes, path);
    } catch (...) {
        unlink(path.c_str());
        throw;
    }
}

void rename(const tstring& from, const tstring& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        raise(QV_T("rename"), from, apiAddress(std::rename));
    }
}

bool remove(const tstring& path) {
    return unlink(path.c_str()) == 0;
}

// Open to the user alone: a folder others can enter and list is no one's business but theirs,
// and one they can write to is not the user's own.
void makeFolder(const tstring& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        return;
    }
    // Made by another start meanwhile, or a file of that name.
    const int error = errno;
    if (error == EEXIST && stamp(path).kind == Stamp::Folder) {
        return;
    }
    errno = error;
    raise(QV_T("mkdir"), path, apiAddress(mkdir));
}

std::uint64_t freeBytes(const tstring& folder) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) {
        raise(QV_T("statvfs"), folder, apiAddress(statvfs));
    }
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    // Beyond the limit a write fails, which some runtimes turn into a failed start.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < free) {
        return static_cast<std::uint64_t>(limit.rlim_cur);
    }
    return free;
}

bool touch(const tstring& path) {
    return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

tstring uniqueName() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tstrings::TextBuilder name;
    name << static_cast<long long>(getpid()) << QV_T('-') << static_cast<long long>(now.tv_sec)
         << QV_T('-') << static_cast<long long>(now.tv_nsec);
    return name.str();
}

// As the XDG base directory rules say: a relative XDG_CACHE_HOME is to be ignored.
tstring userCacheDir() {
    const tstring xdg = SysInfo::getEnvVariable(std::nothrow, QV_T("XDG_CACHE_HOME"), tstring());
    if (!FileUtils::isRelativePath(xdg)) {
        return xdg;
    }
    const tstring home = SysInfo::getEnvVariable(std::nothrow, QV_T("HOME"), tstring());
    if (FileUtils::isRelativePath(home)) {
        throw makeError("Neither XDG_CACHE_HOME nor HOME names an absolute folder", QV_SOURCE_POS);
    }
    return FileUtils::PathBuilder(home) << QV_T(".cache");
}

// The handle is complete only here.
Claim::Claim(const tstring& path, std::unique_ptr<Handle> handle, std::string content)
    : path(path), handle(std::move(handle)), text(std::move(content)) {}

Claim::~Claim() = default;

// Made under another name and linked to its own when held and written: a process that finds the
// name can tell a claim in use from one whose holder is gone. Not closed on exec, so a runtime that
// executes the launcher again keeps holding it.
std::unique_ptr<Claim> Claim::create(const tstring& path, const std::string& content) {
    const tstring temp = path + QV_T(".new");
    auto handle = std::make_unique<Handle>(open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    if (!handle->fd) {
        raise(QV_T("open"), temp, apiAddress(open));
    }
    try {
        if (flock(handle->fd.get(), LOCK_EX | LOCK_NB) != 0) {
            raise(QV_T("flock"), temp, apiAddress(flock));
        }
        writeAll(handle->fd.get(), content, temp);
        // A link, unlike a rename, never replaces a claim of that name.
        if (link(temp.c_str(), path.c_str()) != 0) {
            raise(QV_T("link"), path, apiAddress(link));
        }
    } catch (...) {
        unlink(temp.c_str());
        throw;
    }
    unlink(temp.c_str());
    return std::make_unique<Claim>(path, std::move(handle), content);
}

namespace {

std::unique_ptr<Claim> takeLocking(const tstring& path, int how) {
    const int fd = openOwn(path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        return nullptr;
    }
    if (fd < 0) {
        refuseOpen(path);
    }
    auto handle = std::make_unique<Claim::Handle>(fd);
    requireOwn(handle->fd.get(), path);
    int locked;
    while ((locked = flock(handle->fd.get(), how)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        return nullptr;
    }
    // Another taker may have removed it between the open and the lock.
    if (!sameFile(handle->fd.get(), path)) {
        return nullptr;
    }
    std::string content = readAll(handle->fd.get(), 1 << 20, path);
    return std::make_unique<Claim>(path, std::move(handle), std::move(content));
}

} // namespace

std::unique_ptr<Claim> Claim::take(const tstring& path) {
    return takeLocking(path, LOCK_EX | LOCK_NB);
}

std::unique_ptr<Claim> Claim::await(const tstring& path) {
    return takeLocking(path, LOCK_EX);
}

void Claim::remove() {
    if (!CacheFiles::remove(path)) {
        QV_TRACE("Cannot remove \"" << path << "\" (errno " << errno << ")");
    }
}

} // namespace CacheFiles
