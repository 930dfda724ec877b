#pragma once

#include "Bytes.h"
#include "SourcePosition.h"
#include "tstrings.h"

#include <cstdio>
#include <memory>

// The tool's file access, defined by each platform's half.
namespace brandfiles {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Bytes read(const tstring& path);
// Writes a file beside `path` and renames it into place once complete, so that `path` either
// keeps its old bytes or holds all of the new ones. `path` may be the file just read.
void replace(const tstring& path, const Bytes& content);

// Shared by both halves: the C runtime's reason, after what was being done to `path`.
[[noreturn]] void refuseFile(const char* doing, const tstring& path, const SourcePosition& pos);
// Every byte of a file the platform opened for reading (null: it could not), which it closes.
Bytes readOpened(std::FILE* file, const tstring& path);

} // namespace brandfiles
