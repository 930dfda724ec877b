#pragma once

#include "tstrings.h"

#include <cstddef>
#include <string>

namespace tstrings {

// The bytes the system gives (arguments, paths, environment), decoded without loss: valid UTF-8
// becomes its text, every other byte b becomes the lone surrogate U+DC00 + b.
tstring fromSystemBytes(const char* bytes, std::size_t size);
tstring fromSystemBytes(const std::string& bytes);
// The inverse: each of those surrogates becomes its byte again, other text its UTF-8. What UTF-8
// cannot hold (any other lone surrogate, a value past U+10FFFF) becomes U+FFFD.
std::string toSystemBytes(const tstring& text);

} // namespace tstrings
