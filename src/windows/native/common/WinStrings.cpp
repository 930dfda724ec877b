#include "WinStrings.h"

#include "ErrorHandling.h"

#include <windows.h>

#include <cstdio>

namespace tstrings {

tstring fromUtf8(const std::string& utf8) {
    return fromMultiByte(utf8.data(), utf8.size(), CP_UTF8);
}

tstring fromUtf8(const char* utf8, std::size_t size) {
    return fromMultiByte(utf8, size, CP_UTF8);
}

tstring fromMultiByte(const std::string& text, unsigned codePage) {
    return fromMultiByte(text.data(), text.size(), codePage);
}

std::string toUtf8(const tstring& text) {
    return toMultiByte(text, CP_UTF8);
}

std::string toACP(const tstring& text) {
    // Best fit would turn a character the code page lacks into a look-alike, so that an argument
    // could reach the application as another path or option (a full-width quotation mark as '"').
    // Windows refuses every flag for UTF-8.
    return toMultiByte(text, CP_ACP, GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS);
}

// The JVM reads its arguments in the ANSI code page.
std::string toRuntimeEncoding(const tstring& text) {
    return toACP(text);
}

int formatInto(wchar_t* buffer, std::size_t size, const wchar_t* fmt, std::va_list args) {
    // MSVC semantics: a negative count means "did not fit"; "%s" is a wide string.
    return _vsnwprintf(buffer, size, fmt, args);
}

tstring fromMultiByte(const char* text, std::size_t size, unsigned codePage) {
    const int length = static_cast<int>(size);
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (needed == 0) {
        return tstring();
    }
    tstring result(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, &result[0], needed) !=
        needed) {
        throw makeError("Unexpected reply from MultiByteToWideChar()", QV_SOURCE_POS);
    }
    return result;
}

std::string toMultiByte(const tstring& text, unsigned codePage) {
    return toMultiByte(text, codePage, 0);
}

std::string toMultiByte(const tstring& text, unsigned codePage, unsigned long flags) {
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed == 0) {
        return std::string();
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, flags, text.data(), length, &result[0], needed, nullptr,
                            nullptr) != needed) {
        throw makeError("Unexpected reply from WideCharToMultiByte()", QV_SOURCE_POS);
    }
    return result;
}

// The narrow pieces of a message; on Linux they are the text type itself.
TextBuilder& TextBuilder::operator<<(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        this->text += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    return *this;
}

TextBuilder& TextBuilder::operator<<(const std::string& utf8) {
    text += fromUtf8(utf8);
    return *this;
}

} // namespace tstrings
