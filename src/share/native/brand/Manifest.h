#pragma once

#include <string>

// The application manifest's process code page: `utf8` adds the activeCodePage element the
// launcher's UTF-8 build carries, otherwise any such element goes. Nothing else changes.
std::string withUtf8CodePage(const std::string& manifest, bool utf8);
