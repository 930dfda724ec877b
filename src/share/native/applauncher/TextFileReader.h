#pragma once

#include "SourcePosition.h"
#include "tstrings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// A file read as a text-mode stream (CR LF arrives as LF, and on a platform with an end-of-file
// byte that byte ends the file), opened for reading without denying other processes any access
// to it. Failures leave errno set, for lastCRTError().
class TextFileReader {
public:
    // The byte that ends a text file on this platform, or -1 where none does.
    static const int endOfFileByte;

    explicit TextFileReader(const tstring& path);

    // What the first bytes of a file say of its encoding. Windows editors save UTF-8 with a byte
    // order mark, PowerShell's ">" writes UTF-16 with one. A read gives less than it was asked for
    // only at the end of the file, so the first one holds the whole mark of any file that has one.
    enum class Start { plain, utf8Mark, utf16 };
    static constexpr std::size_t utf8MarkSize = 3;
    static Start startOf(const char* data, std::size_t size) {
        const auto startsWith = [data, size](const char* prefix, std::size_t prefixSize) {
            return size >= prefixSize && std::memcmp(data, prefix, prefixSize) == 0;
        };
        // Also the start of UTF-32 LE, which is no UTF-8 either.
        if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
            return Start::utf16;
        }
        return startsWith("\xEF\xBB\xBF", utf8MarkSize) ? Start::utf8Mark : Start::plain;
    }

    bool isOpen() const { return file != nullptr; }
    // The file's size in bytes, which text mode never exceeds; 0 when unknown (a pipe, say).
    std::size_t sizeHint() const;
    // Up to `size` bytes; 0 once the end of the file is reached or reading has failed.
    std::size_t read(char* buffer, std::size_t size);
    // Reading stopped on an error, not at the end of the file.
    bool failed() const { return readErrno != 0; }
    // The errno of the failed read; later work may have changed errno since.
    int readError() const { return readErrno; }
    // Why the open file cannot be trusted as the user's own: its owner is neither the user nor the
    // system (root; SYSTEM, Administrators, TrustedInstaller), or someone else may write it.
    // Empty when nothing is wrong.
    tstring trustProblem() const;

    // The errors of a file the launcher reads, each naming it: <what> "<path>" file<after><detail>.
    [[noreturn]] static void refuse(const char* what, const tstring& path, const char* after,
                                    const std::string& detail, const SourcePosition& pos);
    // With errno's description, as left by a failed open.
    [[noreturn]] static void refuseOpen(const tstring& path, const SourcePosition& pos);
    [[noreturn]] static void refuseUtf16(const tstring& path, const SourcePosition& pos);
    // After failed(), with the read's own errno.
    [[noreturn]] void refuseRead(const tstring& path, const SourcePosition& pos) const;

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file;
    int readErrno = 0;
};
