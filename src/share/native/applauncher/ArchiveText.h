#pragma once

#include "tstrings.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// The small texts and the one kind of failure that the parts of the class-data archive share.
namespace archivetext {

// The digits std::to_string writes, without a string of their own.
void appendDecimal(std::string& text, std::uint64_t value);
void appendDecimal(std::string& text, std::int64_t value);
// "<key> <length>:<value>\n": no value can pass for another.
void appendItem(std::string& text, const char* key, const std::string& value);
// Sixteen lower-case digits.
void appendHex(std::string& text, std::uint64_t value);
// Four lanes of words, each step a bijection of the lane, so that a change in one word always
// shows; some GB/s. It tells one file from another, not resists a forger. Fed in pieces of any
// size, it gives what it gives for the whole.
class ContentHash {
public:
    void add(const char* bytes, std::size_t size);
    std::uint64_t value() const;

private:
    void addBlock(const char* block);

    std::uint64_t lanes[4] = {1, 2, 3, 4};
    char pending[32] = {};
    std::size_t pendingSize = 0;
    std::uint64_t total = 0;
};
std::uint64_t contentHash(const std::string& bytes);

// A reason in a trace line reads best without the source position of the raise.
std::string reasonOf(const std::runtime_error& error);

// The failures that make a start stand aside, or a making give up.
[[noreturn]] void standAside(const char* reason);
[[noreturn]] void standAside(const tstrings::TextBuilder& reason);
// Most reasons name one path: <before>"<path>"<after>.
[[noreturn]] void standAside(const char* before, const tstring& path, const char* after);

} // namespace archivetext
