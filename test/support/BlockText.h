#pragma once

// Reading the launch data block, which lays its entries out without alignment.

#include <cstring>
#include <string>

namespace testsupport {

// A wide text at any byte address: the C library's wide-string functions may assume alignment.
inline tstring wideTextAt(const void* address) {
    tstring text;
    const char* at = static_cast<const char*>(address);
    for (tchar c;; at += sizeof c) {
        std::memcpy(&c, at, sizeof c);
        if (c == QV_T('\0')) {
            return text;
        }
        text += c;
    }
}

} // namespace testsupport
