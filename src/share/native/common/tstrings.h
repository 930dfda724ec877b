#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The system's own text: UTF-16 on Windows, where Win32 speaks it; on Linux the bytes the system
// gives, UTF-8 where they are text.
#ifdef _WIN32
typedef wchar_t tchar;
// A string or character literal of the text type.
#define QV_T(literal) L##literal
#else
typedef char tchar;
#define QV_T(literal) literal
#endif
typedef std::basic_string<tchar> tstring;
typedef std::vector<tstring> tstring_array;

namespace tstrings {

// The conversions between the text type and UTF-8, each defined by the platform's half. Invalid
// UTF-8 gives an empty result, never an error.
tstring fromUtf8(const std::string& utf8);
// The same for `size` bytes at `utf8`, so that part of a larger buffer converts without a copy.
tstring fromUtf8(const char* utf8, std::size_t size);
std::string toUtf8(const tstring& text);
// The encoding of the arguments handed to the runtime's JLI_Launch.
std::string toRuntimeEncoding(const tstring& text);

// printf-style formatting with MSVC rules: "%s" takes a string of the text type.
tstring format(const tchar* fmt, ...);
// The platform's half of format: at most `size` characters, a negative result when they do not
// hold the whole output, no terminating 0 guaranteed.
int formatInto(tchar* buffer, std::size_t size, const tchar* fmt, std::va_list args);

tstring toLower(const tstring& text);
bool equals(const tstring& a, const tstring& b);
bool startsWith(const tstring& text, const tstring& prefix);
bool endsWith(const tstring& text, const tstring& suffix);
tstring replace(const tstring& text, const tstring& search, const tstring& replacement);
tstring_array split(const tstring& text, const tstring& delimiter);

// Sized first: a class path of many entries is one allocation, not a doubling series.
template <class Range> tstring join(const Range& range, const tstring& delimiter) {
    std::size_t size = 0;
    std::size_t count = 0;
    for (const auto& item : range) {
        size += item.size();
        ++count;
    }
    if (count > 1) {
        size += (count - 1) * delimiter.size();
    }
    tstring result;
    result.reserve(size);
    bool first = true;
    for (const auto& item : range) {
        if (!first) {
            result += delimiter;
        }
        result += item;
        first = false;
    }
    return result;
}

// A pointer as every message of the launcher writes it: 16 upper-case hex digits, no prefix.
tstring formatAddress(const void* address);

// Where every message is assembled. It writes what a std::basic_ostringstream<tchar> with its
// default formatting would (decimal numbers, the classic locale) without the C++ library's streams
// and locales, which would make up most of the launcher's executable.
class TextBuilder {
public:
    // Out of line: every trace and every raised message builds one.
    TextBuilder();
    explicit TextBuilder(const char* utf8);
    explicit TextBuilder(const std::string& utf8);
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Narrow pieces where the text is wide; on Linux a C string, a std::string and a char are the
    // text type itself and take its overloads.
#ifdef _WIN32
    // A C string is widened byte by byte; only ASCII passes unchanged.
    TextBuilder& operator<<(const char* text);
    TextBuilder& operator<<(char* text) {
        return *this << static_cast<const char*>(text);
    }
    // A std::string is UTF-8.
    TextBuilder& operator<<(const std::string& utf8);
    // A narrow character would be written as a number by the integer overloads.
    TextBuilder& operator<<(char c) = delete;
#endif
    TextBuilder& operator<<(const tchar* text);
    TextBuilder& operator<<(tchar* text) {
        return *this << static_cast<const tchar*>(text);
    }
    TextBuilder& operator<<(const tstring& text);
    TextBuilder& operator<<(tchar c);
    TextBuilder& operator<<(bool value) {
        return *this << static_cast<int>(value);
    }
    TextBuilder& operator<<(short value) {
        return appendSigned(value);
    }
    TextBuilder& operator<<(int value) {
        return appendSigned(value);
    }
    TextBuilder& operator<<(long value) {
        return appendSigned(value);
    }
    TextBuilder& operator<<(long long value) {
        return appendSigned(value);
    }
    TextBuilder& operator<<(unsigned short value) {
        return appendUnsigned(value);
    }
    TextBuilder& operator<<(unsigned value) {
        return appendUnsigned(value);
    }
    TextBuilder& operator<<(unsigned long value) {
        return appendUnsigned(value);
    }
    TextBuilder& operator<<(unsigned long long value) {
        return appendUnsigned(value);
    }
    TextBuilder& operator<<(const void* address);
    template <class T> TextBuilder& operator<<(T* address) {
        return *this << static_cast<const void*>(address);
    }

    tstring str() const {
        return text;
    }
    std::string utf8() const {
        return toUtf8(text);
    }

private:
    TextBuilder& appendSigned(long long value);
    TextBuilder& appendUnsigned(unsigned long long value);

    tstring text;
};

} // namespace tstrings
