#include "ConsoleOutput.h"

namespace consoleoutput {

namespace {

const std::size_t chunkBytes = 1024;

// Where to cut at most `limit` of the `size` bytes so that no UTF-8 sequence is split.
std::size_t wholeSequences(const char* utf8, std::size_t size, std::size_t limit) {
    if (size <= limit) {
        return size;
    }
    std::size_t end = limit;
    // A sequence is at most four bytes: back over its continuation bytes to its lead byte.
    while (end > limit - 3 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

bool writeAll(HANDLE console, const wchar_t* text, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, text, size, &written, nullptr) || written == 0) {
            return false;
        }
        text += written;
        size -= written;
    }
    return true;
}

} // namespace

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void write(HANDLE console, const char* utf8, std::size_t size) noexcept {
    // No byte of UTF-8, valid or not, becomes more than one UTF-16 unit.
    wchar_t wide[chunkBytes];
    wchar_t lines[2 * chunkBytes];
    while (size > 0) {
        const std::size_t take = wholeSequences(utf8, size, chunkBytes);
        const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(take), wide,
                                              static_cast<int>(chunkBytes));
        DWORD used = 0;
        for (int i = 0; i < units; ++i) {
            if (wide[i] == L'\n') {
                lines[used++] = L'\r';
            }
            lines[used++] = wide[i];
        }
        if (!writeAll(console, lines, used)) {
            return;
        }
        utf8 += take;
        size -= take;
    }
}

} // namespace consoleoutput
