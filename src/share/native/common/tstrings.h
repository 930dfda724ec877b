#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

typedef std::wstring tstring;
typedef std::vector<tstring> tstring_array;

namespace tstrings {

// The conversions between wide and narrow text in the launcher, each defined by the platform's
// half. Invalid UTF-8 gives an empty result, never an error.
tstring fromUtf8(const std::string& utf8);
// The same for `size` bytes at `utf8`, so that part of a larger buffer converts without a copy.
tstring fromUtf8(const char* utf8, std::size_t size);
std::string toUtf8(const tstring& text);
// The encoding of the arguments handed to the runtime's JLI_Launch.
std::string toRuntimeEncoding(const tstring& text);

// printf-style formatting with MSVC rules: "%s" takes a wide string.
tstring format(const wchar_t* fmt, ...);
// The platform's half of format: at most `size` characters, a negative result when they do not
// hold the whole output, no terminating 0 guaranteed.
int formatInto(wchar_t* buffer, std::size_t size, const wchar_t* fmt, std::va_list args);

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

// The stream in which every message is assembled.
class TextBuilder {
public:
    TextBuilder() = default;
    explicit TextBuilder(const char* utf8);
    explicit TextBuilder(const std::string& utf8);
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    template <class T> TextBuilder& operator<<(const T& value) {
        stream << value;
        return *this;
    }
    // A C string is widened byte by byte; only ASCII passes unchanged.
    TextBuilder& operator<<(const char* text);
    TextBuilder& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    // A std::string is UTF-8.
    TextBuilder& operator<<(const std::string& utf8);
    TextBuilder& operator<<(const wchar_t* text);
    TextBuilder& operator<<(wchar_t* text) { return *this << static_cast<const wchar_t*>(text); }
    TextBuilder& operator<<(const void* address);
    template <class T> TextBuilder& operator<<(T* address) {
        return *this << static_cast<const void*>(address);
    }

    tstring str() const { return stream.str(); }
    std::string utf8() const { return toUtf8(stream.str()); }

private:
    std::wostringstream stream;
};

} // namespace tstrings
