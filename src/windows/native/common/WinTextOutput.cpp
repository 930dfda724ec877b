#include "TextOutput.h"

#include "ConsoleOutput.h"

#include <windows.h>

namespace {

class StdHandleOutput : public TextOutput {
public:
    explicit constexpr StdHandleOutput(DWORD handleId) : handleId(handleId) {}

    // To a file or pipe, the bytes the C runtime's text mode wrote for the same text: every LF as
    // CR LF, also after a CR already there; readers of the launcher's output have seen these
    // bytes all along. A line of up to about a kilobyte goes in one write, so lines of processes
    // sharing the stream do not interleave. A console gets the text as UTF-16.
    void write(const char* utf8, std::size_t size) noexcept override {
        const HANDLE handle = GetStdHandle(handleId);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return;
        }
        if (consoleoutput::isConsole(handle)) {
            consoleoutput::write(handle, utf8, size);
            return;
        }
        char chunk[1024];
        std::size_t used = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (used + 2 > sizeof chunk) {
                if (!writeAll(handle, chunk, used)) {
                    return;
                }
                used = 0;
            }
            if (utf8[i] == '\n') {
                chunk[used++] = '\r';
            }
            chunk[used++] = utf8[i];
        }
        writeAll(handle, chunk, used);
    }

private:
    static bool writeAll(HANDLE handle, const char* bytes, std::size_t size) {
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, bytes, static_cast<DWORD>(size), &written, nullptr) ||
                written == 0) {
                return false;
            }
            bytes += written;
            size -= written;
        }
        return true;
    }

    DWORD handleId;
};

// Constant-initialized: usable from any static constructor or destructor.
StdHandleOutput standardOutput(STD_OUTPUT_HANDLE);
StdHandleOutput standardError(STD_ERROR_HANDLE);

} // namespace

namespace stdstreams {

TextOutput& output() {
    return standardOutput;
}

TextOutput& error() {
    return standardError;
}

} // namespace stdstreams
