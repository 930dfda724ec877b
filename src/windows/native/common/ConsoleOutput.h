#pragma once

#include <windows.h>

#include <cstddef>

// Text for a console goes as UTF-16: bytes written to one are shown in its output code page, which
// is rarely UTF-8, so every non-ASCII character would come out garbled.
namespace consoleoutput {

bool isConsole(HANDLE handle);

// The UTF-8 text with every LF as CR LF, as the bytes written to a file or pipe have it; invalid
// UTF-8 shows as replacement characters.
void write(HANDLE console, const char* utf8, std::size_t size) noexcept;

} // namespace consoleoutput
