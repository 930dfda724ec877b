/*
 * Builds and throws the errors for a file that could not be opened, holds UTF-16 or failed during
 * reading, all worded through refuse().
 */
#include "TextFileReader.h"

#include "ErrorHandling.h"

#include <cerrno>

void TextFileReader::refuse(const char* what, const tstring& path, const char* after,
                            const std::string& detail, const SourcePosition& pos) {
    throw makeError(
        tstrings::TextBuilder() << what << " \"" << path << "\" file" << after << detail, pos);
}

void TextFileReader::refuseOpen(const tstring& path, const SourcePosition& pos) {
    refuse("Error opening", path, ": ", lastCRTError(), pos);
}

void TextFileReader::refuseUtf16(const tstring& path, const SourcePosition& pos) {
    refuse("Error reading", path, ": ", "it is UTF-16 text, but it must be UTF-8", pos);
}

void TextFileReader::refuseRead(const tstring& path, const SourcePosition& pos) const {
    // lastCRTError() describes the current errno, which later calls may have changed, so the
    // read's own value goes back first.
    errno = readErrno;
    refuse("Failed to read", path, " up to the end: ", lastCRTError(), pos);
}
