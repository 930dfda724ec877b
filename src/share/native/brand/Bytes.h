#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Little-endian reads that refuse to look past the end of what they read; `what` names the part
// of the file in the refusal.
namespace bytes {

std::uint8_t u8(const Bytes& data, std::size_t at, const char* what);
std::uint16_t u16(const Bytes& data, std::size_t at, const char* what);
std::uint32_t u32(const Bytes& data, std::size_t at, const char* what);
// The `size` bytes at `at`.
Bytes slice(const Bytes& data, std::size_t at, std::size_t size, const char* what);
void require(const Bytes& data, std::size_t at, std::size_t size, const char* what);

void putU16(Bytes& data, std::size_t at, std::uint16_t value);
void putU32(Bytes& data, std::size_t at, std::uint32_t value);
void appendU16(Bytes& data, std::uint16_t value);
void appendU32(Bytes& data, std::uint32_t value);
void padTo(Bytes& data, std::size_t alignment);

std::size_t alignUp(std::size_t value, std::size_t alignment);

} // namespace bytes
