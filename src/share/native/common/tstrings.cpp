/*
 * Formats, compares, splits and assembles text in the platform's character type. The free
 * functions leave their arguments unchanged, and comparisons are exact, by code unit. TextBuilder
 * appends pieces to one string, converting integers with its own digit loop and pointers through
 * formatAddress instead of going through format.
 */
#include "tstrings.h"

#include <cstdarg>
#include <stdexcept>

namespace tstrings {

tstring format(const tchar* fmt, ...) {
    if (fmt == nullptr) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    tstring result;
    int count = -1;
    // A negative count is taken to mean too little room, so the buffer grows through 256, 512, 768
    // and so on. The argument list is restarted on each pass because formatting consumes it.
    while (count < 0) {
        result.resize(result.size() + 256);
        va_list args;
        va_start(args, fmt);
        count = formatInto(&result[0], result.size(), fmt, args);
        va_end(args);
    }
    result.resize(static_cast<std::size_t>(count));
    return result;
}

// Only A to Z change; accented and other non-ASCII letters stay as they are.
tstring toLower(const tstring& text) {
    tstring result(text);
    for (auto& c : result) {
        if (c >= QV_T('A') && c <= QV_T('Z')) {
            c = static_cast<tchar>(c - QV_T('A') + QV_T('a'));
        }
    }
    return result;
}

bool equals(const tstring& a, const tstring& b) {
    return a == b;
}

bool startsWith(const tstring& text, const tstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return equals(prefix, text.substr(0, prefix.size()));
}

bool endsWith(const tstring& text, const tstring& suffix) {
    // Without this check the unsigned subtraction below would wrap and substr would throw.
    if (text.size() < suffix.size()) {
        return false;
    }
    return equals(suffix, text.substr(text.size() - suffix.size()));
}

tstring replace(const tstring& text, const tstring& search, const tstring& replacement) {
    // An empty search text matches without advancing, so the counting loop would never end.
    if (search.empty()) {
        return text;
    }
    std::size_t count = 0;
    for (std::size_t pos = text.find(search); pos != tstring::npos;
         pos = text.find(search, pos + search.size())) {
        ++count;
    }
    if (count == 0) {
        return text;
    }
    // Built once at its final size: erasing and inserting in place would be quadratic, and
    // growing by doubling would hold up to twice the text.
    tstring result;
    // Matches do not overlap, so the subtraction cannot wrap. Replacing "." with "::" in "a.b.c"
    // gives 5 - 2 + 4 = 7.
    result.reserve(text.size() - count * search.size() + count * replacement.size());
    std::size_t from = 0;
    for (std::size_t pos = text.find(search); pos != tstring::npos; pos = text.find(search, from)) {
        result.append(text, from, pos - from);
        result += replacement;
        from = pos + search.size();
    }
    result.append(text, from, tstring::npos);
    return result;
}

// Empty tokens are kept: "a;;b" gives "a", "" and "b", and a trailing delimiter adds a last empty
// one. An empty text or delimiter gives no tokens at all.
tstring_array split(const tstring& text, const tstring& delimiter) {
    tstring_array tokens;
    if (text.empty() || delimiter.empty()) {
        return tokens;
    }
    std::size_t from = 0;
    for (std::size_t pos = text.find(delimiter); pos != tstring::npos;
         pos = text.find(delimiter, from)) {
        tokens.push_back(text.substr(from, pos - from));
        from = pos + delimiter.size();
    }
    tokens.push_back(text.substr(from));
    return tokens;
}

tstring formatAddress(const void* address) {
    static const tchar digits[] = QV_T("0123456789ABCDEF");
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
    tstring result(16, QV_T('0'));
    // Fills from the right, one hexadecimal digit per four bits, so 0x1AF ends in "1AF" after 13
    // zeros and null is all zeros.
    for (auto pos = result.rbegin(); pos != result.rend() && value != 0; ++pos, value >>= 4) {
        *pos = digits[value & 0xF];
    }
    return result;
}

TextBuilder::TextBuilder() = default;

TextBuilder::TextBuilder(const char* utf8) : text(fromUtf8(utf8)) {}

TextBuilder::TextBuilder(const std::string& utf8) : text(fromUtf8(utf8)) {}

TextBuilder& TextBuilder::operator<<(const tchar* text) {
    this->text += text;
    return *this;
}

TextBuilder& TextBuilder::operator<<(const tstring& text) {
    this->text += text;
    return *this;
}

TextBuilder& TextBuilder::operator<<(tchar c) {
    text += c;
    return *this;
}

TextBuilder& TextBuilder::operator<<(const void* address) {
    text += formatAddress(address);
    return *this;
}

TextBuilder& TextBuilder::appendSigned(long long value) {
    if (value >= 0) {
        return appendUnsigned(static_cast<unsigned long long>(value));
    }
    text += QV_T('-');
    // Negated in unsigned arithmetic, where the most negative value has a magnitude too.
    return appendUnsigned(0ULL - static_cast<unsigned long long>(value));
}

TextBuilder& TextBuilder::appendUnsigned(unsigned long long value) {
    // Enough for the largest 64-bit value, which has 20 digits.
    tchar digits[20];
    tchar* const end = digits + sizeof digits / sizeof digits[0];
    tchar* first = end;
    // Digits come out lowest first, hence the backward fill: 305 stores 5, 0, 3. Testing after the
    // body makes zero print as "0".
    do {
        *--first = static_cast<tchar>(QV_T('0') + value % 10);
        value /= 10;
    } while (value != 0);
    text.append(first, end);
    return *this;
}

} // namespace tstrings
