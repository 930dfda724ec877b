/*
 * Turns a working directory and arguments into one binary message and back. The message is a
 * magic, the payload's length and the payload, which holds a count followed by length-prefixed
 * texts. A reader passes the header to payloadSize to learn how many bytes follow, then gives just
 * those to decode. Both refuse bad input by returning nullopt with a reason, whereas encode
 * throws.
 */
#include "ActivationMessage.h"

#include "ErrorHandling.h"

#include <cstring>

namespace {

const char magic[4] = {'Q', 'V', 'A', '1'};

void putLength(std::string& out, std::size_t value) {
    // Least significant byte first, whatever the machine's order: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::uint32_t getLength(const char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the higher
        // bits.
        value = (value << 8) | static_cast<unsigned char>(at[i]);
    }
    return value;
}

} // namespace

std::string ActivationMessage::encode() const {
    std::string payload;
    // The working directory counts as a text too: two arguments give 3.
    putLength(payload, arguments.size() + 1);
    const auto putText = [&payload](const std::string& text) {
        putLength(payload, text.size());
        payload += text;
    };
    putText(workingDirectory);
    for (const std::string& argument : arguments) {
        putText(argument);
    }
    // The same limit as in payloadSize, so a message that is sent is not refused there for its
    // size.
    if (payload.size() > maxPayloadSize) {
        throw makeError("The command line is too long to hand to the running instance",
                        QV_SOURCE_POS);
    }
    std::string message(magic, sizeof magic);
    putLength(message, payload.size());
    return message + payload;
}

std::optional<std::uint32_t> ActivationMessage::payloadSize(const char (&header)[headerSize],
                                                            std::string& reason) {
    if (std::memcmp(header, magic, sizeof magic) != 0) {
        reason = "not an activation message";
        return std::nullopt;
    }
    const std::uint32_t size = getLength(header + sizeof magic);
    if (size > maxPayloadSize) {
        reason = "a payload of " + std::to_string(size) + " bytes is too large";
        return std::nullopt;
    }
    return size;
}

std::optional<ActivationMessage> ActivationMessage::decode(const std::string& payload,
                                                           std::string& reason) {
    std::size_t offset = 0;
    const auto takeLength = [&payload, &offset](std::uint32_t& value) {
        // offset never passes the payload's size, so the subtraction cannot wrap; adding to offset
        // is avoided for the same reason.
        if (payload.size() - offset < 4) {
            return false;
        }
        value = getLength(payload.data() + offset);
        offset += 4;
        return true;
    };
    std::uint32_t count = 0;
    if (!takeLength(count) || count == 0) {
        reason = "no working directory";
        return std::nullopt;
    }
    std::vector<std::string> texts;
    // texts grows only as texts are found, so a huge count fails at the first missing one instead
    // of reserving memory for it.
    for (std::uint32_t i = 0; i != count; ++i) {
        std::uint32_t size = 0;
        if (!takeLength(size) || payload.size() - offset < size) {
            reason = "text " + std::to_string(i) + " runs past the payload's end";
            return std::nullopt;
        }
        texts.emplace_back(payload, offset, size);
        offset += size;
    }
    if (offset != payload.size()) {
        reason = std::to_string(payload.size() - offset) + " bytes after the last text";
        return std::nullopt;
    }
    ActivationMessage message;
    // count was at least 1, so the first text exists; the others, possibly none, are the arguments
    // in order.
    message.workingDirectory = std::move(texts.front());
    message.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                             std::make_move_iterator(texts.end()));
    return message;
}
