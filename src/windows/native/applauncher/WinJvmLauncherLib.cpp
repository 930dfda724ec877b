#include "JvmLauncherLib.h"

#include <windows.h>

#include <cstdlib>

namespace jvmlauncherlib {

bool setEnvVariable(const wchar_t* name, const wchar_t* value) {
    return SetEnvironmentVariableW(name, value) != FALSE;
}

char* utf8Copy(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return nullptr;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr) {
        return nullptr;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr) != size) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace jvmlauncherlib
