/*
 * Appends numbers and length-prefixed items to a text, hashes content that arrives in pieces, and
 * raises or words the archive code's failures. The hash mixes whole 32-byte blocks into four
 * lanes, and value folds the lanes and the unfinished rest into one number.
 */
#include "ArchiveText.h"

#include "ErrorHandling.h"

#include <algorithm>
#include <cstring>

namespace archivetext {

void appendDecimal(std::string& text, std::uint64_t value) {
    // Twenty digits hold the largest value, 18446744073709551615. They are found last digit first
    // and appended backwards; the do loop gives 0 its one digit.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) {
        text += digits[--count];
    }
}

void appendDecimal(std::string& text, std::int64_t value) {
    if (value < 0) {
        text += '-';
    }
    // Negated as unsigned, because the lowest std::int64_t has no positive counterpart in its own
    // type.
    appendDecimal(text, value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                  : static_cast<std::uint64_t>(value));
}

void appendItem(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += ' ';
    // The length counts bytes, not characters. The braces pick the unsigned overload where
    // std::size_t is another type.
    appendDecimal(text, std::uint64_t{value.size()});
    text += ':';
    text += value;
    text += '\n';
}

void appendHex(std::string& text, std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    // Begins at the top four bits and keeps leading zeros: 255 gives fourteen zeros and "ff".
    for (int shift = 60; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
}

namespace {

// It must stay odd: multiplying by an even number modulo 2^64 would lose bits.
const std::uint64_t factor = 0x9e3779b97f4a7c15ULL;

} // namespace

void ContentHash::addBlock(const char* block) {
    for (std::size_t lane = 0; lane != 4; ++lane) {
        std::uint64_t word;
        // Copied instead of cast, since the block may lie at any address.
        std::memcpy(&word, block + lane * sizeof word, sizeof word);
        lanes[lane] = (lanes[lane] ^ word) * factor;
        lanes[lane] ^= lanes[lane] >> 31;
    }
}

void ContentHash::add(const char* bytes, std::size_t size) {
    total += size;
    if (pendingSize != 0) {
        // Fills up the waiting block first: with 10 bytes pending, 50 more give 22 to it, and the
        // other 28 wait in turn.
        const std::size_t taken = std::min(size, sizeof pending - pendingSize);
        std::memcpy(pending + pendingSize, bytes, taken);
        pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (pendingSize < sizeof pending) {
            return;
        }
        addBlock(pending);
        pendingSize = 0;
    }
    for (; size >= sizeof pending; bytes += sizeof pending, size -= sizeof pending) {
        addBlock(bytes);
    }
    std::memcpy(pending, bytes, size);
    pendingSize = size;
}

std::uint64_t ContentHash::value() const {
    // Begins with the byte count, so the length takes part too. Nothing is changed, and more bytes
    // may be added afterwards.
    std::uint64_t hash = total;
    for (const std::uint64_t lane : lanes) {
        hash = (hash ^ lane) * factor;
        hash ^= hash >> 31;
    }
    for (std::size_t at = 0; at != pendingSize; ++at) {
        hash = (hash ^ static_cast<unsigned char>(pending[at])) * 0x100000001b3ULL;
    }
    return hash;
}

std::uint64_t contentHash(const std::string& bytes) {
    ContentHash hash;
    hash.add(bytes.data(), bytes.size());
    return hash.value();
}

std::string reasonOf(const std::runtime_error& error) {
    const auto* plain = dynamic_cast<const QvErrorBase*>(&error);
    return plain != nullptr ? plain->rawMessage() : error.what();
}

void standAside(const char* reason) {
    throw makeError(reason, QV_SOURCE_POS);
}

void standAside(const tstrings::TextBuilder& reason) {
    throw makeError(reason, QV_SOURCE_POS);
}

void standAside(const char* before, const tstring& path, const char* after) {
    standAside(tstrings::TextBuilder() << before << QV_T('"') << path << QV_T('"') << after);
}

} // namespace archivetext
