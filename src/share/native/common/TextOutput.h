#pragma once

#include <cstddef>
#include <string>

// Where finished lines of UTF-8 text go; LF ends a line.
class TextOutput {
public:
    virtual void write(const char* utf8, std::size_t size) noexcept = 0;
    void write(const std::string& utf8) noexcept { write(utf8.data(), utf8.size()); }

protected:
    ~TextOutput() = default;
};

// The process's standard output and standard error, written with the system's own call rather
// than the C++ streams, whose locale machinery would be most of the executable. A stream that is
// closed or was never given takes the text and drops it.
namespace stdstreams {
TextOutput& output();
TextOutput& error();
} // namespace stdstreams
