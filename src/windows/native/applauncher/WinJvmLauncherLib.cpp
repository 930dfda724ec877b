/*
 * Text helpers that convert to UTF-8 or format in two passes: the first measures, the second fills
 * a malloc'd buffer of exactly that size. Failures come back as null or false, never as an
 * exception, and the caller releases a non-null result with free().
 */
#include "JvmLauncherLib.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace jvmlauncherlib {

// A null value deletes the variable.
bool setEnvVariable(const wchar_t* name, const wchar_t* value) {
    return SetEnvironmentVariableW(name, value) != FALSE;
}

char* utf8Copy(const wchar_t* text) {
    // Length -1 makes the size include the terminating 0: L"é" gives 3.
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

char* utf8CopyOfArgument(const char* text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0) {
        return nullptr;
    }
    wchar_t* const wide =
        static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(size) * sizeof(wchar_t)));
    if (wide == nullptr) {
        return nullptr;
    }
    // Windows converts between code pages only through UTF-16, hence the temporary wide copy,
    // freed on both outcomes.
    char* const utf8 =
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide, size) == size ? utf8Copy(wide) : nullptr;
    std::free(wide);
    return utf8;
}

char* formatCopy(const char* format, std::va_list args) {
    // msvcrt's own functions, not the C++ mode's ISO replacements, which would bring a formatter
    // with floating-point conversion into the executable. The bridge's formats are %d and %s.
    std::va_list counting;
    // Measuring consumes its list, so it gets a copy and args stays intact for the writing pass.
    va_copy(counting, args);
    const int size = _vscprintf(format, counting);
    va_end(counting);
    if (size < 0) {
        return nullptr;
    }
    const std::size_t capacity = static_cast<std::size_t>(size) + 1;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) {
        return nullptr;
    }
    // For "%d" with 42, size is 2 and capacity 3, leaving room for the terminating 0.
    if (_vsnprintf(buffer, capacity, format, args) != size) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace jvmlauncherlib
