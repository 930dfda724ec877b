#pragma once

#include "tstrings.h"

#include <cstddef>

class CfgFile;

// Files of JVM options that an administrator or a user can change where the image itself is
// read-only: UTF-8 text, one option a line, blank lines and lines starting with "#" skipped.
namespace JvmOptionsFile {

constexpr std::size_t maxSize = 1 << 20;

// The options of the file at `path` in line order; none when there is no such file. Raises for a
// file that cannot be read or holds anything but options the launcher lets it set.
tstring_array read(const tstring& path);

// Appends the options of every java-options-file of the configuration, in order, to its own
// java-options; a relative file path is taken from the image root.
void addOptionsTo(CfgFile& cfgFile, const tstring& imageRootDir);

} // namespace JvmOptionsFile
