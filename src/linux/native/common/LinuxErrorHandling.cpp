#include "ErrorHandling.h"

#include <cerrno>
#include <cstring>

namespace {

// The C library's text for an errno value, in the system's bytes.
std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r: returns the text, which need not be in the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

// The code is an errno value; the address names no module with texts of its own here.
std::string makeMessage(const std::string& base, const char* label, const void*,
                        std::uint32_t errorCode) {
    tstrings::TextBuilder tail;
    tail << (label != nullptr ? label : "Some error") << " [" << errorCode << "]";
    tail << "(" << describeSystemError(errorCode, nullptr) << ")";
    return joinErrorMessages(base, tail.utf8());
}

tstring lookupSystemMessage(std::uint32_t errorCode, void*) {
    const tstring text = errnoText(static_cast<int>(errorCode));
    return text.empty() ? tstring("No description available") : text;
}

std::string lastCRTError() {
    const int error = errno;
    return errnoText(error);
}
