/*
 * Reads and writes little-endian numbers in a byte vector. The reads and slice() go through
 * require(), which refuses a range beyond the end; the put functions overwrite existing bytes, and
 * the append functions grow the vector.
 */
#include "Bytes.h"

#include "ErrorHandling.h"

namespace bytes {

void require(const Bytes& data, std::size_t at, std::size_t size, const char* what) {
    // Compares by subtraction because at + size could wrap around for large values from a file.
    // With 12 bytes, 4 at offset 10 are refused, as only 2 remain.
    if (at > data.size() || size > data.size() - at) {
        throw makeError(std::string("truncated or malformed: ") + what + " lies beyond the end",
                        QV_SOURCE_POS);
    }
}

std::uint8_t u8(const Bytes& data, std::size_t at, const char* what) {
    require(data, at, 1, what);
    return data[at];
}

std::uint16_t u16(const Bytes& data, std::size_t at, const char* what) {
    require(data, at, 2, what);
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

std::uint32_t u32(const Bytes& data, std::size_t at, const char* what) {
    require(data, at, 4, what);
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

Bytes slice(const Bytes& data, std::size_t at, std::size_t size, const char* what) {
    require(data, at, size, what);
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + size));
}

void putU16(Bytes& data, std::size_t at, std::uint16_t value) {
    // at() throws std::out_of_range beyond the end, so a put never grows the data.
    data.at(at) = static_cast<std::uint8_t>(value);
    data.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void putU32(Bytes& data, std::size_t at, std::uint32_t value) {
    putU16(data, at, static_cast<std::uint16_t>(value));
    putU16(data, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void appendU16(Bytes& data, std::uint16_t value) {
    data.push_back(static_cast<std::uint8_t>(value));
    data.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(Bytes& data, std::uint32_t value) {
    appendU16(data, static_cast<std::uint16_t>(value));
    appendU16(data, static_cast<std::uint16_t>(value >> 16));
}

void padTo(Bytes& data, std::size_t alignment) {
    // The added bytes are zeros.
    data.resize(alignUp(data.size(), alignment));
}

// Rounds up to a multiple of alignment, which must not be 0: 13 becomes 16 for 4, and 16 stays 16.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace bytes
