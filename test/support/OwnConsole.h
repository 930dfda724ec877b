#pragma once

#include "TestSupport.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// A console of this process's own, wide enough that no trace line wraps, read back line by line.
// Its standard handles point at the console while it lives.
class OwnConsole {
public:
    OwnConsole() {
        // Under Wine a program started from a Unix shell may have a console without a window.
        if (!AllocConsole()) {
            FreeConsole();
            if (!AllocConsole()) {
                throw std::runtime_error("AllocConsole failed");
            }
        }
        output =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (output == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(output, {3000, 300})) {
            throw std::runtime_error("no console output");
        }
    }
    ~OwnConsole() {
        CloseHandle(output);
        FreeConsole();
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;

    HANDLE handle() const { return output; }

    // UTF-8, trailing blanks cut.
    std::vector<std::string> lines() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        std::vector<std::string> result;
        if (!GetConsoleScreenBufferInfo(output, &info)) {
            return result;
        }
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring text(info.dwSize.X, L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(output, &text[0], info.dwSize.X, COORD{0, row}, &read);
            text.resize(text.find_last_not_of(L' ') + 1);
            result.push_back(narrow(text));
        }
        return result;
    }

private:
    HANDLE output = INVALID_HANDLE_VALUE;
};

} // namespace testsupport
