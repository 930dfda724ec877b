#pragma once

#include "SourcePosition.h"
#include "tstrings.h"

#include <windows.h>

// Raises the failure of the Win32 call at `api`: `message`, then the system's description of
// `error`. Callers pass GetLastError() read right after the call, before anything can change it;
// one place to build the error keeps each of the many call sites small.
[[noreturn]] void throwLastError(DWORD error, const char* message, const void* api,
                                 const SourcePosition& pos);
[[noreturn]] void throwLastError(DWORD error, const tstrings::TextBuilder& message, const void* api,
                                 const SourcePosition& pos);
