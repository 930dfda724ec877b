#include "ErrorHandling.h"
#include "tstrings.h"

#include <windows.h>

namespace tstrings {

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
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed == 0) {
        return std::string();
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, 0, text.data(), length, &result[0], needed, nullptr,
                            nullptr) != needed) {
        throw makeError("Unexpected reply from WideCharToMultiByte()", QV_SOURCE_POS);
    }
    return result;
}

} // namespace tstrings
