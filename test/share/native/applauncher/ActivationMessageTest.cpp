// The wire form of a second start's message, and what the instance refuses of it.
#include "ActivationMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Shifts act on the value and not on memory, so the lowest byte comes first whatever the host's
// byte order: le32(5) gives 05 00 00 00.
std::string le32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// The message's header and payload apart, as the instance reads them.
struct Split {
    std::optional<std::uint32_t> size;
    std::string reason;
    std::string payload;
};

Split split(const std::string& wire) {
    Split out;
    // Zeroed first, so that a wire text shorter than a header leaves defined bytes behind what
    // memcpy copies.
    char header[ActivationMessage::headerSize] = {};
    std::memcpy(header, wire.data(), std::min(wire.size(), sizeof header));
    out.size = ActivationMessage::payloadSize(header, out.reason);
    // The length check matters because substr throws when its start lies past the end; a wire text
    // that ends inside the header gives an empty payload instead.
    out.payload = wire.size() > sizeof header ? wire.substr(sizeof header) : std::string();
    return out;
}

TEST(ActivationMessageTest, EveryTextComesBackAsItWent) {
    const struct {
        const char* name;
        ActivationMessage message;
    } cases[] = {
        {"no arguments", {"/home/u", {}}},
        {"empty texts", {"", {"", "", ""}}},
        {"blanks, quotes and backslashes", {"C:\\Users\\A B", {"a b", "\"q\"", "\\\\x\\", "'"}}},
        {"non-ASCII and a four-byte character", {"/t/\xC3\xA4", {"Gr\xC3\xBC\xC3\x9F" "e", "\xF0\x9F\x98\x80"}}},
        {"a zero byte and bytes that are not UTF-8", {"/x", {std::string("a\0b", 3), "\xFF\xFE"}}},
        {"a long argument", {"/", {std::string(70000, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = c.message.encode();
        EXPECT_EQ("QVA1", wire.substr(0, 4));
        const Split parts = split(wire);
        // ASSERT and not EXPECT, because the next line dereferences the size.
        ASSERT_TRUE(parts.size) << parts.reason;
        // The length in the header counts the payload alone, without the header's own bytes.
        EXPECT_EQ(parts.payload.size(), *parts.size);
        std::string reason;
        const std::optional<ActivationMessage> back = ActivationMessage::decode(parts.payload, reason);
        ASSERT_TRUE(back) << reason;
        EXPECT_EQ(c.message.workingDirectory, back->workingDirectory);
        EXPECT_EQ(c.message.arguments, back->arguments);
    }
}

TEST(ActivationMessageTest, ForeignAndOversizedHeadersAreRefused) {
    const struct {
        const char* name;
        std::string header;
        const char* reason;
    } cases[] = {
        {"another protocol", "GET / HT", "not an activation message"},
        {"a later version", "QVA2" + le32(4), "not an activation message"},
        {"zeros", std::string(8, '\0'), "not an activation message"},
        {"one byte past the limit", "QVA1" + le32(ActivationMessage::maxPayloadSize + 1),
         "a payload of 4194305 bytes is too large"},
        {"the largest length", "QVA1" + le32(0xFFFFFFFFu), "a payload of 4294967295 bytes is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Split parts = split(c.header);
        EXPECT_FALSE(parts.size);
        EXPECT_EQ(c.reason, parts.reason);
    }
    // The limit itself is still accepted: 4194304 passes here, while 4194305 is refused in the
    // table. Comparing with the optional also fails when the size is empty.
    EXPECT_EQ(ActivationMessage::maxPayloadSize, split("QVA1" + le32(ActivationMessage::maxPayloadSize)).size);
}

// The count includes the working directory, which is text 0; a count of zero therefore means that
// it is missing. With a count of 3, the bytes for "a" and an empty text satisfy texts 0 and 1, and
// text 2 finds no length left. The huge count fails in the same way at text 1, as soon as the
// bytes run out. Bytes left after the counted texts are an error too: "zz" gives the 2 in the last
// case.
TEST(ActivationMessageTest, PayloadsThatAreNotOneMessageAreRefused) {
    const struct {
        const char* name;
        std::string payload;
        const char* reason;
    } cases[] = {
        {"empty", "", "no working directory"},
        {"a count cut short", "\x01\x00", "no working directory"},
        {"no texts", le32(0), "no working directory"},
        {"a text's length cut short", le32(1) + "\x02", "text 0 runs past the payload's end"},
        {"a text longer than the rest", le32(1) + le32(5) + "abcd", "text 0 runs past the payload's end"},
        {"fewer texts than counted", le32(3) + le32(1) + "a" + le32(0), "text 2 runs past the payload's end"},
        {"a huge count", le32(0xFFFFFFFFu) + le32(0), "text 1 runs past the payload's end"},
        {"bytes after the last text", le32(1) + le32(1) + "a" + "zz", "2 bytes after the last text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        // A refusal is an empty result with the reason filled in, not an exception.
        EXPECT_FALSE(ActivationMessage::decode(c.payload, reason));
        EXPECT_EQ(c.reason, reason);
    }
}

} // namespace
