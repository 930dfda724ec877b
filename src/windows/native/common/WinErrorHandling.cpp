/*
 * Turns Windows and C runtime error codes into readable text. makeMessage() finds the module that
 * the failed function belongs to, so that codes with texts in that module's own message table can
 * be described, and lookupSystemMessage() asks this table first and the system's next. Both work
 * with the code they are given and do not read the last error themselves, whereas lastCRTError()
 * takes its code from errno.
 */
#include "ErrorHandling.h"
#include "Log.h"

#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <memory>
#include <string.h>

namespace {

// Finds the module whose message table describes codes of the function at this address.
HMODULE moduleOfAddress(const void* address) {
    HMODULE module = nullptr;
    // The address stands in for a name, and the reference count stays as it was, so the handle
    // must not be freed.
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

struct LocalFreeDeleter {
    void operator()(wchar_t* p) const { LocalFree(p); }
};
typedef std::unique_ptr<wchar_t, LocalFreeDeleter> SystemBuffer;

DWORD formatSystemMessage(DWORD flags, HMODULE module, std::uint32_t errorCode, LPWSTR* buffer) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // which the call fills in; hence the cast.
    return FormatMessageW(flags, module, errorCode, 0, reinterpret_cast<LPWSTR>(buffer), 0,
                          nullptr);
}

} // namespace

std::string makeMessage(const std::string& base, const char* label, const void* apiAddress,
                        std::uint32_t errorCode) {
    tstrings::TextBuilder tail;
    tail << (label != nullptr ? label : "Some error") << " [" << errorCode << "]";
    bool describe = true;
    HMODULE module = nullptr;
    if (apiAddress != nullptr) {
        module = moduleOfAddress(apiAddress);
        if (module == nullptr) {
            // Without its module the code may mean something else than in the system's table, so
            // only the number is given.
            describe = false;
            Logger& logger = Logger::defaultLogger();
            if (logger.isLoggable(LOG_WARNING)) {
                logger.log(LOG_WARNING, QV_WFILE, __LINE__, QV_WFUNCTION_NAME,
                           tstrings::TextBuilder()
                               << "GetModuleHandleEx() failed for " << apiAddress << " address.");
            }
        }
    }
    if (describe) {
        tail << "(" << describeSystemError(errorCode, module) << ")";
    }
    return joinErrorMessages(base, tail.utf8());
}

tstring lookupSystemMessage(std::uint32_t errorCode, void* module) {
    const DWORD systemFlags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE source = static_cast<HMODULE>(module);
    LPWSTR buffer = nullptr;
    DWORD count = 0;
    if (source != nullptr) {
        count = formatSystemMessage(systemFlags | FORMAT_MESSAGE_FROM_HMODULE, source, errorCode,
                                    &buffer);
    }
    if (count == 0) {
        count = formatSystemMessage(systemFlags, nullptr, errorCode, &buffer);
    }
    if (count == 0 || buffer == nullptr) {
        return L"No description available";
    }
    const SystemBuffer owner(buffer);
    tstring text(buffer, count);
    for (auto& c : text) {
        if (c < L' ') {
            c = L' ';
        }
    }
    std::size_t end = text.size();
    // The line end is two spaces by now: "Access is denied.\r\n" comes out as "Access is denied".
    // At least one character is kept.
    while (end > 1 && (text[end - 1] <= L' ' || text[end - 1] == L'.')) {
        --end;
    }
    text.resize(end);
    return text;
}

std::string lastCRTError() {
    // Saved first, as the calls below may change errno.
    const int error = errno;
    std::wstring buffer(2048, L'\0');
    if (_wcserror_s(&buffer[0], buffer.size(), error) != 0) {
        return std::string();
    }
    buffer.resize(std::wcslen(buffer.c_str()));
    return tstrings::toUtf8(buffer);
}
