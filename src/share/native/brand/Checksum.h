#pragma once

#include "Bytes.h"

#include <cstdint>

// The checksum the system computes for an image (MapFileAndCheckSum's): the file's 16-bit words
// summed with end-around carry, the checksum field itself left out, plus the file's length.
std::uint32_t peChecksum(const Bytes& file, std::size_t checksumAt);
