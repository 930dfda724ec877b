/*
 * Both overloads end in one throw: plain text is wrapped in a builder, then joined with the code
 * in a SysError.
 */
#include "LastError.h"

#include "ErrorHandling.h"

void throwLastError(DWORD error, const char* message, const void* api, const SourcePosition& pos) {
    throwLastError(error, tstrings::TextBuilder() << message, api, pos);
}

void throwLastError(DWORD error, const tstrings::TextBuilder& message, const void* api,
                    const SourcePosition& pos) {
    throw makeError(SysError(message, api, error), pos);
}
