#pragma once

#include "tstrings.h"

#include <string>

namespace tstrings {

// The ANSI code page's bytes for the text; what it cannot hold becomes its default character, never
// a look-alike.
std::string toACP(const tstring& text);

// Conversion cores; invalid input gives an empty result, never an error.
tstring fromMultiByte(const std::string& text, unsigned codePage);
tstring fromMultiByte(const char* text, std::size_t size, unsigned codePage);
std::string toMultiByte(const tstring& text, unsigned codePage);
// With WideCharToMultiByte's flags.
std::string toMultiByte(const tstring& text, unsigned codePage, unsigned long flags);

} // namespace tstrings
