#pragma once

// Reading the launch data block, which lays its entries out without alignment.

#include <cstring>
#include <string>

namespace testsupport {

// A wide text at any byte address: the C library's wide-string functions may assume alignment.
inline std::wstring wideTextAt(const void* address) {
    std::wstring text;
    const char* at = static_cast<const char*>(address);
    for (wchar_t c;; at += sizeof c) {
        std::memcpy(&c, at, sizeof c);
        if (c == L'\0') {
            return text;
        }
        text += c;
    }
}

} // namespace testsupport
