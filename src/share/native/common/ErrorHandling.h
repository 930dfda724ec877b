#pragma once

#include "SourcePosition.h"
#include "tstrings.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Lets a handler show the message an error was made from, without its source position.
class QvErrorBase {
public:
    virtual const char* rawMessage() const = 0;

protected:
    ~QvErrorBase() = default;
};

std::string composeErrorMessage(const char* what, const SourcePosition& pos);

// The exception the launcher throws: the wrapped error plus "{file}({line}) at {function}(): ".
template <class E> class QvError : public QvErrorBase, public E {
public:
    QvError(const E& error, const SourcePosition& pos)
        : E(error), composed(composeErrorMessage(error.what(), pos)) {}

    const char* what() const noexcept override { return composed.c_str(); }
    const char* rawMessage() const override { return E::what(); }

private:
    std::string composed;
};

// A failed Win32 call; the message carries the system's description of the code.
class SysError : public std::runtime_error {
public:
    SysError(const tstrings::TextBuilder& message, const void* apiAddress, std::uint32_t errorCode,
             const char* label = "System error");
    // The same error with the launcher's own explanation after the system's description.
    SysError(const SysError& error, const std::string& explanation);
};

// The address of an imported system function, for SysError.
template <class F> const void* apiAddress(F* function) {
    return reinterpret_cast<const void*>(function);
}

QvError<std::runtime_error> makeError(const char* message, const SourcePosition& pos);
QvError<std::runtime_error> makeError(const std::string& message, const SourcePosition& pos);
QvError<std::runtime_error> makeError(const tstrings::TextBuilder& message,
                                      const SourcePosition& pos);
QvError<SysError> makeError(const SysError& error, const SourcePosition& pos);

std::string joinErrorMessages(const std::string& first, const std::string& second);
std::string makeMessage(const std::string& base, const char* label, const void* apiAddress,
                        std::uint32_t errorCode);
// The module handle is an HMODULE, or null for the system message table alone.
tstring describeSystemError(std::uint32_t errorCode, void* module);
tstring lookupSystemMessage(std::uint32_t errorCode, void* module);
// The run-time library's text for errno, UTF-8; empty when it has none.
std::string lastCRTError();

void logError(const SourcePosition& pos, const tstring& message);
void reportError(const SourcePosition& pos, const std::runtime_error& error);
void reportUnknownError(const SourcePosition& pos);
