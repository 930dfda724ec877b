/*
 * Builds the launcher's exceptions and writes caught ones to the log. The makeError overloads wrap
 * an error in QvError, whose constructor calls composeErrorMessage to put the source position
 * before the text. Both report functions end in logError, which converts the position's UTF-8
 * names for the logger.
 */
#include "ErrorHandling.h"

#include "FileUtils.h"
#include "Log.h"

namespace {

// The range from tab to carriage return covers the line breaks too. Bytes of multi-byte UTF-8
// characters are never blanks, whether char is signed or not.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string trimEnd(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && isBlank(s[end - 1])) {
        --end;
    }
    return s.substr(0, end);
}

std::string trimStart(const std::string& s) {
    std::size_t begin = 0;
    while (begin < s.size() && isBlank(s[begin])) {
        ++begin;
    }
    return s.substr(begin);
}

} // namespace

std::string composeErrorMessage(const char* what, const SourcePosition& pos) {
    std::string result = sourcepos::fileNameOf(pos.file);
    result += "(";
    result += std::to_string(pos.line);
    result += ") at ";
    result += pos.function;
    result += "(): ";
    result += what;
    return result;
}

SysError::SysError(const tstrings::TextBuilder& message, const void* apiAddress,
                   std::uint32_t errorCode, const char* label)
    : std::runtime_error(makeMessage(message.utf8(), label, apiAddress, errorCode)) {}

// Builds on the finished text of `error`, so the system's description is not looked up a second
// time.
SysError::SysError(const SysError& error, const std::string& explanation)
    : std::runtime_error(joinErrorMessages(error.what(), explanation)) {}

QvError<std::runtime_error> makeError(const char* message, const SourcePosition& pos) {
    return QvError<std::runtime_error>(std::runtime_error(message), pos);
}

QvError<std::runtime_error> makeError(const std::string& message, const SourcePosition& pos) {
    return QvError<std::runtime_error>(std::runtime_error(message), pos);
}

QvError<std::runtime_error> makeError(const tstrings::TextBuilder& message,
                                      const SourcePosition& pos) {
    return QvError<std::runtime_error>(std::runtime_error(message.utf8()), pos);
}

QvError<SysError> makeError(const SysError& error, const SourcePosition& pos) {
    return QvError<SysError>(error, pos);
}

// Joins two texts as sentences: "Disk full" and "Try again" give "Disk full. Try again", while
// "Disk full:" gets only a blank. If one is empty after trimming, the other is returned alone.
std::string joinErrorMessages(const std::string& first, const std::string& second) {
    const std::string head = trimEnd(first);
    const std::string tail = trimEnd(trimStart(second));
    if (head.empty()) {
        return tail;
    }
    if (tail.empty()) {
        return head;
    }
    // head is not empty here, which back() requires.
    if (std::string(";.,:!?").find(head.back()) != std::string::npos) {
        return head + " " + tail;
    }
    return head + ". " + tail;
}

tstring describeSystemError(std::uint32_t errorCode, void* module) {
    tstrings::TextBuilder text;
    text << "system error " << errorCode << " (" << lookupSystemMessage(errorCode, module) << ")";
    return text.str();
}

void logError(const SourcePosition& pos, const tstring& message) {
    // Kept in locals so that the pointers passed to the logger stay valid during the call.
    const tstring file = tstrings::fromUtf8(sourcepos::fileNameOf(pos.file));
    const tstring function = tstrings::fromUtf8(pos.function);
    Logger::defaultLogger().log(LOG_ERROR, file.c_str(), pos.line, function.c_str(), message);
}

void reportError(const SourcePosition& pos, const std::runtime_error& error) {
    // Messages are UTF-8; a text that is not (from outside the launcher) is kept byte by byte.
    const std::string what = error.what();
    tstring text = tstrings::fromUtf8(what);
    // An empty result from a message that is not empty means the conversion failed. A message that
    // really is empty skips the fallback.
    if (text.empty() && !what.empty()) {
        text = (tstrings::TextBuilder() << what.c_str()).str();
    }
    logError(pos, QV_T("Exception with message '") + text + QV_T("' caught"));
}

void reportUnknownError(const SourcePosition& pos) {
    logError(pos, QV_T("Unknown exception caught"));
}
