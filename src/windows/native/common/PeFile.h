#pragma once

#include "tstrings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The headers of an executable or library file as they stand in the file, read without loading
// it: what the loader found wrong with a library it refused.
class PeFile {
public:
    // Empty when the file cannot be read or has no valid PE headers.
    static std::optional<PeFile> read(const tstring& path);

    // IMAGE_FILE_MACHINE_*.
    std::uint16_t machine() const { return machineType; }
    // The libraries its import directory names, in its order; empty when it has none it can read.
    const std::vector<std::string>& imports() const { return importNames; }

private:
    std::uint16_t machineType = 0;
    std::vector<std::string> importNames;
};
