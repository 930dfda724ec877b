#pragma once

#include "Bytes.h"
#include "tstrings.h"

// The tool's file access, defined by each platform's half.
namespace brandfiles {

Bytes read(const tstring& path);
// Writes a file beside `path` and renames it into place once complete, so that `path` either
// keeps its old bytes or holds all of the new ones. `path` may be the file just read.
void replace(const tstring& path, const Bytes& content);

} // namespace brandfiles
