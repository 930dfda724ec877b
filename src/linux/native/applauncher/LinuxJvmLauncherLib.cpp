#include "JvmLauncherLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

// The block's texts are the system's bytes already.
bool setEnvVariable(const char* name, const char* value) {
    return setenv(name, value, 1) == 0;
}

char* utf8Copy(const char* text) {
    return terminatedCopy(text, std::strlen(text));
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
