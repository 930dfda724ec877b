#pragma once

// The part of the test helpers that is the same on every platform; each platform's TestSupport.h
// includes it after its own part (dirSeparator, envIfSet, setEnv).

#include "tstrings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A relative path written with '/' in the platform's own spelling: text, or bytes such as a
// configuration's.
template <class Char> std::basic_string<Char> native(std::basic_string<Char> path) {
    for (Char& c : path) {
        if (c == Char('/')) {
            c = static_cast<Char>(dirSeparator);
        }
    }
    return path;
}

inline tstring native(const tchar* path) {
    return native(tstring(path));
}

// Local time as one number that orders as the time does.
inline std::uint64_t timeStamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned second, unsigned milliseconds) {
    return ((((std::uint64_t(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) *
               100000 +
           second * 1000 + milliseconds;
}

// Sets or removes a variable for the scope's duration; restores the previous state at its end.
class ScopedEnv {
public:
    ScopedEnv(const tstring& name, const std::optional<tstring>& value)
        : name(name), previous(envIfSet(name)) {
        setEnv(name, value);
    }
    ~ScopedEnv() { setEnv(name, previous); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    tstring name;
    std::optional<tstring> previous;
};

// Lines of a program's output; the Windows launcher writes "\n" as CR LF, so either ends one.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
        const std::size_t end = lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back(text.substr(from, end - from));
        from = lf + 1;
    }
    if (from < text.size()) {
        lines.push_back(text.substr(from));
    }
    return lines;
}

// The lines of a program's output that start with `prefix`, in order.
inline std::vector<std::string> linesStartingWith(const std::string& text,
                                                  const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// A pointer as the launcher writes it, computed independently of the launcher's own formatter.
inline tstring hex16(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return tstring(text, text + std::strlen(text));
}

// The values of the "key=value" lines among `lines`, in order: what the probe application prints.
inline std::vector<std::string> valuesOf(const std::vector<std::string>& lines,
                                         const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            values.push_back(line.substr(key.size() + 1));
        }
    }
    return values;
}

// The one value of `key`, or how many there were instead.
inline std::string oneValueOf(const std::vector<std::string>& lines, const std::string& key) {
    const std::vector<std::string> values = valuesOf(lines, key);
    return values.size() == 1 ? values[0] : "(" + std::to_string(values.size()) + " values)";
}

// The probe's form of a text: the hexadecimal code points of the Java string, here of valid
// UTF-8.
inline std::string codePoints(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += n;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s%x", out.empty() ? "" : " ", c);
        out += hex;
    }
    return out;
}

} // namespace testsupport
