#include "tstrings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tstrings {

namespace {

// The length of the strict UTF-8 sequence at `at` (no overlong form, no surrogate, nothing past
// U+10FFFF); 0 when none starts there.
std::size_t sequenceAt(const unsigned char* at, std::size_t available) {
    const unsigned char lead = at[0];
    std::size_t length = 0;
    // The bounds of the second byte carry the overlong, surrogate and range checks.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (available < length || at[1] < low || at[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Most of a configuration is ASCII: eight bytes at a time while they are.
bool isAsciiWord(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

bool isUtf8(const char* bytes, std::size_t size) {
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size;) {
        if (size - i >= 8 && isAsciiWord(data + i)) {
            i += 8;
            continue;
        }
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceAt(data + i, size - i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

tstring fromUtf8(const std::string& utf8) {
    return isUtf8(utf8.data(), utf8.size()) ? utf8 : tstring();
}

tstring fromUtf8(const char* utf8, std::size_t size) {
    return isUtf8(utf8, size) ? tstring(utf8, size) : tstring();
}

std::string toUtf8(const tstring& text) {
    return text;
}

// The JVM takes the bytes the system gave.
std::string toRuntimeEncoding(const tstring& text) {
    return text;
}

int formatInto(char* buffer, std::size_t size, const char* fmt, std::va_list args) {
    const int count = std::vsnprintf(buffer, size, fmt, args);
    return count >= 0 && static_cast<std::size_t>(count) < size ? count : -1;
}

} // namespace tstrings
