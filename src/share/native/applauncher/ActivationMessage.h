#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a second start hands the running instance: its working directory and the arguments of its
// command line, as UTF-8. On the wire: "QVA1", the payload's length (4 bytes, little endian), the
// payload: the count of texts, then each text as its length and its bytes; the working directory
// comes first.
struct ActivationMessage {
    std::string workingDirectory;
    std::vector<std::string> arguments;

    static constexpr std::size_t headerSize = 8;
    // Far above any command line a system accepts.
    static constexpr std::uint32_t maxPayloadSize = 4u << 20;

    std::string encode() const;

    // The payload's length from a header; nullopt, with the reason, for a foreign or oversized one.
    static std::optional<std::uint32_t> payloadSize(const char (&header)[headerSize],
                                                    std::string& reason);
    // nullopt, with the reason, when the payload is not one message.
    static std::optional<ActivationMessage> decode(const std::string& payload, std::string& reason);
};

// The instance's one-byte answer.
enum class ActivationAnswer : char {
    Accepted = 'A',
    // The running application has not loaded the library that takes activations.
    NotTaken = 'N',
};
