#include "LinuxStrings.h"

#include <cwchar>

namespace tstrings {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t escapeBase = 0xDC00;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

bool isEscapedByte(char32_t c) {
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

// The length of the strict UTF-8 sequence at `at` (no overlong form, no surrogate, nothing past
// U+10FFFF) and its value; 0 when none starts there.
std::size_t decodeOne(const unsigned char* at, std::size_t available, char32_t& value) {
    const unsigned char lead = at[0];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (available < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (at[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || isSurrogate(value)) {
        return 0;
    }
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isScalar(char32_t c) {
    return c <= 0x10FFFF && !isSurrogate(c);
}

// Decodes strictly, or with the escapes for bytes that are not UTF-8.
tstring decode(const char* bytes, std::size_t size, bool escape, bool* valid) {
    tstring text;
    text.reserve(size);
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size;) {
        char32_t value = 0;
        const std::size_t length = decodeOne(data + i, size - i, value);
        if (length != 0) {
            text += static_cast<wchar_t>(value);
            i += length;
            continue;
        }
        if (!escape) {
            *valid = false;
            return tstring();
        }
        text += static_cast<wchar_t>(escapeBase + data[i]);
        ++i;
    }
    *valid = true;
    return text;
}

} // namespace

tstring fromUtf8(const std::string& utf8) {
    return fromUtf8(utf8.data(), utf8.size());
}

tstring fromUtf8(const char* utf8, std::size_t size) {
    bool valid = false;
    return decode(utf8, size, false, &valid);
}

std::string toUtf8(const tstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t unit : text) {
        const char32_t c = static_cast<char32_t>(unit);
        appendUtf8(out, isScalar(c) ? c : replacementCharacter);
    }
    return out;
}

tstring fromSystemBytes(const char* bytes, std::size_t size) {
    bool valid = false;
    return decode(bytes, size, true, &valid);
}

tstring fromSystemBytes(const std::string& bytes) {
    return fromSystemBytes(bytes.data(), bytes.size());
}

std::string toSystemBytes(const tstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t unit : text) {
        const char32_t c = static_cast<char32_t>(unit);
        if (isEscapedByte(c)) {
            out += static_cast<char>(c - escapeBase);
        } else {
            appendUtf8(out, isScalar(c) ? c : replacementCharacter);
        }
    }
    return out;
}

// The JVM takes UTF-8; bytes that were not arrive as they came.
std::string toRuntimeEncoding(const tstring& text) {
    return toSystemBytes(text);
}

// ISO wide formatting reads "%s" and "%c" as narrow; the launcher's formats mean wide ones, as
// MSVC reads them. A conversion without a length modifier gets "l".
int formatInto(wchar_t* buffer, std::size_t size, const wchar_t* fmt, std::va_list args) {
    std::wstring iso;
    for (const wchar_t* p = fmt; *p != L'\0'; ++p) {
        iso += *p;
        if (*p != L'%') {
            continue;
        }
        ++p;
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*", *p) != nullptr) {
            iso += *p++;
        }
        if (*p == L'\0') {
            break;
        }
        if (*p == L's' || *p == L'c') {
            iso += L'l';
        }
        iso += *p;
    }
    return std::vswprintf(buffer, size, iso.c_str(), args);
}

} // namespace tstrings
