#include "JvmLauncherLib.h"

#include "LinuxStrings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The bridge raises nothing: a conversion that cannot allocate is a failure like any other.
template <class Conversion>
bool convert(const wchar_t* text, Conversion conversion, std::string& out) {
    try {
        out = conversion(tstring(text));
        return true;
    } catch (...) {
        return false;
    }
}

// The bytes and a zero byte after them, in memory from malloc; null without memory.
char* terminatedCopy(const char* bytes, std::size_t size) {
    char* const copy = static_cast<char*>(std::malloc(size + 1));
    if (copy != nullptr) {
        std::memcpy(copy, bytes, size);
        copy[size] = '\0';
    }
    return copy;
}

} // namespace

namespace jvmlauncherlib {

bool setEnvVariable(const wchar_t* name, const wchar_t* value) {
    std::string nameBytes;
    std::string valueBytes;
    if (!convert(name, tstrings::toSystemBytes, nameBytes) ||
        !convert(value, tstrings::toSystemBytes, valueBytes)) {
        return false;
    }
    return setenv(nameBytes.c_str(), valueBytes.c_str(), 1) == 0;
}

char* utf8Copy(const wchar_t* text) {
    std::string utf8;
    if (!convert(text, tstrings::toUtf8, utf8)) {
        return nullptr;
    }
    return terminatedCopy(utf8.data(), utf8.size());
}

// The runtime gets the system's bytes, which the trace shows as they are.
char* utf8CopyOfArgument(const char* text) {
    return terminatedCopy(text, std::strlen(text));
}

char* formatCopy(const char* format, std::va_list args) {
    std::va_list counting;
    va_copy(counting, args);
    const int size = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (size < 0) {
        return nullptr;
    }
    const std::size_t capacity = static_cast<std::size_t>(size) + 1;
    char* const buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) {
        return nullptr;
    }
    if (std::vsnprintf(buffer, capacity, format, args) != size) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace jvmlauncherlib
