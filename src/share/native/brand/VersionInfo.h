#pragma once

#include "Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A VS_VERSIONINFO resource: the fixed file information, the first string table and whatever
// else it holds, read and written as the tree of blocks it is.
class VersionInfo {
public:
    // What the launcher's build writes when given no QV_APP_* values.
    static VersionInfo defaults();
    static VersionInfo parse(const Bytes& resource);
    Bytes layOut() const;

    std::array<std::uint16_t, 4> fileVersion() const;
    // FILEVERSION and PRODUCTVERSION.
    void setVersion(const std::array<std::uint16_t, 4>& version);
    // A value of the first string table; empty when missing.
    std::u16string text(const std::u16string& key) const;
    void setText(const std::u16string& key, const std::u16string& value);

private:
    struct Block {
        std::u16string key;
        std::uint16_t type = 0; // 1: the value is text
        Bytes value;
        std::vector<Block> children;
    };
    static Block parseBlock(const Bytes& data, std::size_t at, std::size_t end, int depth);
    static void layOutBlock(const Block& block, Bytes& out);
    Block& stringTable();
    const Block* findStringTable() const;
    std::uint32_t fixedField(std::size_t at) const;

    Block root;
};
