#include "Checksum.h"

std::uint32_t peChecksum(const Bytes& file, std::size_t checksumAt) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        if (i >= checksumAt && i < checksumAt + 4) {
            continue;
        }
        // An odd length ends in a word whose high byte is 0.
        const std::uint32_t high = i + 1 < file.size() ? file[i + 1] : 0;
        sum += file[i] | high << 8;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}
