#include "TextFileReader.h"

#include "FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// No byte ends a file here; CR LF still arrives as LF, so a configuration written on Windows reads
// the same.
const int TextFileReader::endOfFileByte = -1;

TextFileReader::TextFileReader(const tstring& path) : file(std::fopen(path.c_str(), "r")) {
    // fopen opens a directory for reading; reading it fails later with EISDIR.
    struct stat info;
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
        errno = EISDIR;
    }
}

std::size_t TextFileReader::sizeHint() const {
    if (!file) {
        return 0;
    }
    // Only a hint: its failure must not change the errno that later reports read.
    const int savedErrno = errno;
    struct stat info;
    const bool known = fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
    errno = savedErrno;
    return known && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

std::size_t TextFileReader::read(char* buffer, std::size_t size) {
    if (!file || failed() || size == 0) {
        return 0;
    }
    errno = 0;
    std::size_t got = std::fread(buffer, 1, size, file.get());
    if (got < size && std::ferror(file.get())) {
        // A failing call may leave errno unset; EIO still tells the error apart from the end.
        readErrno = errno != 0 ? errno : EIO;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < got; ++i) {
        if (buffer[i] == '\r' && i + 1 < got && buffer[i + 1] == '\n') {
            continue;
        }
        buffer[kept++] = buffer[i];
    }
    // A CR that ends this piece may start a CR LF: look at the next byte.
    if (kept != 0 && buffer[kept - 1] == '\r') {
        const int next = std::fgetc(file.get());
        if (next == '\n') {
            buffer[kept - 1] = '\n';
        } else if (next != EOF) {
            std::ungetc(next, file.get());
        }
    }
    return kept;
}

tstring TextFileReader::trustProblem() const {
    struct stat info;
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        return QV_T("cannot be asked about");
    }
    return FileTrust::writerProblem(info, geteuid());
}
