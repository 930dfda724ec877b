#pragma once

#include "tstrings.h"

#include <cstddef>
#include <cstdio>
#include <memory>

// A file read as a text-mode stream (CR LF arrives as LF, and on a platform with an end-of-file
// byte that byte ends the file), opened for reading without denying other processes any access
// to it. Failures leave errno set, for lastCRTError().
class TextFileReader {
public:
    // The byte that ends a text file on this platform, or -1 where none does.
    static const int endOfFileByte;

    explicit TextFileReader(const tstring& path);

    bool isOpen() const { return file != nullptr; }
    // The file's size in bytes, which text mode never exceeds; 0 when unknown (a pipe, say).
    std::size_t sizeHint() const;
    // Up to `size` bytes; 0 once the end of the file is reached or reading has failed.
    std::size_t read(char* buffer, std::size_t size);
    // Reading stopped on an error, not at the end of the file.
    bool failed() const { return readErrno != 0; }
    // The errno of the failed read; later work may have changed errno since.
    int readError() const { return readErrno; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file;
    int readErrno = 0;
};
