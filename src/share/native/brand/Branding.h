#pragma once

#include "Bytes.h"
#include "IcoFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What to change in a launcher; what is not given keeps the input's value.
struct BrandOptions {
    std::optional<std::vector<IconImage>> icon;
    std::optional<std::u16string> name;
    std::optional<std::u16string> description;
    std::optional<std::u16string> vendor;
    std::optional<std::u16string> copyright;
    std::optional<std::array<std::uint16_t, 4>> version;
    std::optional<std::u16string> exeName;
    std::optional<bool> utf8CodePage;
    bool removeSignature = false;
};

// The branded copy of a launcher's bytes; refuses anything but one of our launchers.
Bytes brandLauncher(const Bytes& launcher, const BrandOptions& options);

// "1", "1.2", "1.2.3" or "1.2.3.4", each number 0-65535; missing numbers are 0.
std::array<std::uint16_t, 4> parseVersion(const std::u16string& text);
std::u16string versionText(const std::array<std::uint16_t, 4>& version);
// The resource IDs and language our launchers carry their resources under.
namespace brandids {
constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kIconGroup = 14;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kManifest = 24;
constexpr std::uint16_t kEnglishUs = 1033;
} // namespace brandids
