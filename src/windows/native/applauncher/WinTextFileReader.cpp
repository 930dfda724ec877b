#include "TextFileReader.h"

#include "FileTrust.h"

#include <cerrno>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <windows.h>

// The C run-time library's text mode stops at Ctrl-Z.
const int TextFileReader::endOfFileByte = 0x1A;

TextFileReader::TextFileReader(const tstring& path)
    : file(_wfsopen(path.c_str(), L"r", _SH_DENYNO)) {}

std::size_t TextFileReader::sizeHint() const {
    if (!file) {
        return 0;
    }
    // Only a hint: its failure must not change the errno that later reports read.
    const int savedErrno = errno;
    const long long size = _filelengthi64(_fileno(file.get()));
    errno = savedErrno;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::size_t TextFileReader::read(char* buffer, std::size_t size) {
    if (!file || failed()) {
        return 0;
    }
    errno = 0;
    const std::size_t got = std::fread(buffer, 1, size, file.get());
    if (got < size && std::ferror(file.get())) {
        // A failing call may leave errno unset; EIO still tells the error apart from the end.
        readErrno = errno != 0 ? errno : EIO;
    }
    return got;
}

tstring TextFileReader::trustProblem() const {
    if (!file) {
        return L"cannot be asked about";
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    const tstring problem = FileTrust::problemOfOpen(handle);
    // A pipe whose server disconnected hands over nothing at all (its data is discarded), and
    // its read reports the failure; its security can no longer be asked for.
    if (!problem.empty() && GetFileType(handle) == FILE_TYPE_PIPE &&
        !PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, nullptr) &&
        GetLastError() == ERROR_PIPE_NOT_CONNECTED) {
        return tstring();
    }
    return problem;
}
