#include "BrandFiles.h"

#include "ErrorHandling.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using brandfiles::File;

// Removes the temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept) {
            ::unlink(path.c_str());
        }
    }
    void keep() { kept = true; }
    const std::string path;

private:
    bool kept = false;
};

mode_t newFileMode(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

} // namespace

namespace brandfiles {

Bytes read(const tstring& path) {
    return readOpened(std::fopen(path.c_str(), "rb"), path);
}

void replace(const tstring& path, const Bytes& content) {
    const std::string& name = path;
    std::string pattern = name + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        refuseFile("create a file beside", path, QV_SOURCE_POS);
    }
    TempFile temp(pattern);
    const File file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        refuseFile("write", temp.path, QV_SOURCE_POS);
    }
    if (::fchmod(fd, newFileMode(name)) != 0 ||
        std::fwrite(content.data(), 1, content.size(), file.get()) != content.size() ||
        std::fflush(file.get()) != 0 || ::fsync(fd) != 0) {
        refuseFile("write", temp.path, QV_SOURCE_POS);
    }
    if (std::rename(temp.path.c_str(), name.c_str()) != 0) {
        refuseFile("replace", path, QV_SOURCE_POS);
    }
    temp.keep();
}

} // namespace brandfiles
