#pragma once

// The part of the test helpers that is the same on every platform; each platform's TestSupport.h
// includes it after its own part (dirSeparator, envIfSet, setEnv).

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// A relative path written with '/' in the platform's own spelling.
inline std::wstring native(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = dirSeparator;
        }
    }
    return path;
}

inline std::string native(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = static_cast<char>(dirSeparator);
        }
    }
    return text;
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
    ScopedEnv(const std::wstring& name, const std::optional<std::wstring>& value)
        : name(name), previous(envIfSet(name)) {
        setEnv(name, value);
    }
    ~ScopedEnv() { setEnv(name, previous); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name;
    std::optional<std::wstring> previous;
};

} // namespace testsupport
