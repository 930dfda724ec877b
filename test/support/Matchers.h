#pragma once

// Matchers whose patterns mean the same on every platform: GoogleTest's own regular expressions
// are POSIX ones on Linux and its simple ones on Windows, which share no way to say "a digit".

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace testsupport {

// The whole text matches the ECMAScript pattern.
MATCHER_P(FullyMatches, pattern, "fully matches " + std::string(pattern)) {
    return std::regex_match(std::string(arg), std::regex(pattern));
}

// The path list of the entries in `list`, written with ';', in the platform's separator.
template <class Char>
std::basic_string<Char> pathList(std::basic_string<Char> list, Char separator) {
    for (Char& c : list) {
        if (c == Char(';')) {
            c = separator;
        }
    }
    return list;
}

} // namespace testsupport
