/*
 * Reads a version resource into a tree of blocks, looks up and changes values in that tree, and
 * writes it out again. Parsing and the built-in defaults both yield a root whose value is the
 * 52-byte fixed information, and the accessors that work by offset rely on that size. Blocks with
 * unknown keys stay in the tree and are written back, while lengths and padding are computed
 * afresh. The binary version numbers and the version strings are set separately, so a caller who
 * wants them to agree must set both.
 */
#include "VersionInfo.h"

#include "ErrorHandling.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kFixedSignature = 0xfeef04bd;
constexpr std::size_t kFixedSize = 52;
// Byte offsets into the root's value. Each starts a pair of 32-bit fields, the one with the first
// two version parts coming first.
constexpr std::size_t kFileVersionAt = 8;
constexpr std::size_t kProductVersionAt = 16;

[[noreturn]] void refuseVersion(const char* problem, const SourcePosition& pos) {
    throw makeError(std::string("malformed version resource: ") + problem, pos);
}

// The terminator is part of the value and counts in its length: "ab" becomes 6 bytes, which
// layOutBlock records as 3 units.
Bytes textValue(const std::u16string& text) {
    Bytes value;
    for (const char16_t c : text) {
        bytes::appendU16(value, c);
    }
    bytes::appendU16(value, 0);
    return value;
}

// Stops at the first zero unit or at the end, so a missing terminator is accepted and an odd last
// byte is ignored.
std::u16string textOf(const Bytes& value) {
    std::u16string text;
    for (std::size_t at = 0; at + 1 < value.size(); at += 2) {
        const char16_t c = static_cast<char16_t>(value[at] | value[at + 1] << 8);
        if (c == 0) {
            break;
        }
        text += c;
    }
    return text;
}

} // namespace

// Offsets are rounded relative to `at`. The root starts at 0 and each child at a multiple of 4
// from its parent, so this equals rounding from the start of the resource.
VersionInfo::Block VersionInfo::parseBlock(const Bytes& data, std::size_t at, std::size_t end,
                                           int depth) {
    // VS_VERSIONINFO, StringFileInfo, a table, a string: deeper is no version resource.
    if (depth > 4) {
        refuseVersion("its blocks nest too deep", QV_SOURCE_POS);
    }
    const std::size_t length = bytes::u16(data, at, "a version block");
    const std::size_t valueLength = bytes::u16(data, at + 2, "a version block");
    Block block;
    block.type = bytes::u16(data, at + 4, "a version block");
    // The length includes the 6-byte header. Requiring at least that much also guarantees that the
    // loop over the children moves forward.
    if (length < 6 || length > end - at || block.type > 1) {
        refuseVersion("a block's length or type is invalid", QV_SOURCE_POS);
    }
    const std::size_t blockEnd = at + length;
    std::size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > blockEnd) {
            refuseVersion("a block's key is not terminated", QV_SOURCE_POS);
        }
        const char16_t c = static_cast<char16_t>(bytes::u16(data, p, "a version key"));
        if (c == 0) {
            break;
        }
        block.key += c;
    }
    // Text values are counted in 16-bit units and binary ones in bytes, so a text length of 3
    // means 6 bytes.
    const std::size_t valueSize = block.type == 1 ? valueLength * 2 : valueLength;
    // A block's length leaves out the padding after its last part.
    p = std::min(bytes::alignUp(p + 2 - at, 4) + at, valueSize == 0 ? blockEnd : p + 4);
    // The position is tested first, because `blockEnd - p` would wrap around if p were already
    // past the end.
    if (p > blockEnd || valueSize > blockEnd - p) {
        refuseVersion("a block's value exceeds the block", QV_SOURCE_POS);
    }
    block.value = bytes::slice(data, p, valueSize, "a version value");
    // For the root, the key's terminator is at 36, so the value starts at 40, and its 52 bytes put
    // the first child at 92.
    p = bytes::alignUp(p + valueSize - at, 4) + at;
    while (p < blockEnd) {
        block.children.push_back(parseBlock(data, p, blockEnd, depth + 1));
        // The child's length was checked by the call above. Rounding may carry p past blockEnd
        // after the last child, which just ends the loop.
        p = bytes::alignUp(p + bytes::u16(data, p, "a version block") - at, 4) + at;
    }
    return block;
}

// The length is written as 0 and filled in once the children are in place. Padding is applied to
// the whole buffer, so layOut starts with an empty one.
void VersionInfo::layOutBlock(const Block& block, Bytes& out) {
    const std::size_t at = out.size();
    bytes::appendU16(out, 0);
    // A value too long for this field also pushes the block over 0xffff bytes, so the check at the
    // end rejects it before a cut-off number can be used.
    bytes::appendU16(out, static_cast<std::uint16_t>(block.type == 1 ? block.value.size() / 2
                                                                     : block.value.size()));
    bytes::appendU16(out, block.type);
    const Bytes key = textValue(block.key);
    out.insert(out.end(), key.begin(), key.end());
    bytes::padTo(out, 4);
    out.insert(out.end(), block.value.begin(), block.value.end());
    for (const Block& child : block.children) {
        // Padding goes before a child, not after it, so that a block's length leaves out its own
        // trailing padding but includes the gaps between its children.
        bytes::padTo(out, 4);
        layOutBlock(child, out);
    }
    if (out.size() - at > 0xffff) {
        throw makeError("the version resource would be too large", QV_SOURCE_POS);
    }
    bytes::putU16(out, at, static_cast<std::uint16_t>(out.size() - at));
}

VersionInfo VersionInfo::parse(const Bytes& resource) {
    VersionInfo info;
    info.root = parseBlock(resource, 0, resource.size(), 1);
    // The size is compared before the signature is read. Bytes after the root block's own length
    // are ignored and are not written back.
    if (info.root.key != u"VS_VERSION_INFO" || info.root.value.size() != kFixedSize ||
        bytes::u32(info.root.value, 0, "the fixed file information") != kFixedSignature) {
        refuseVersion("no fixed file information", QV_SOURCE_POS);
    }
    return info;
}

VersionInfo VersionInfo::defaults() {
    VersionInfo info;
    info.root.key = u"VS_VERSION_INFO";
    info.root.value.assign(kFixedSize, 0);
    bytes::putU32(info.root.value, 0, kFixedSignature);
    bytes::putU32(info.root.value, 4, 0x10000);  // structure version 1.0
    bytes::putU32(info.root.value, 24, 0x3f);    // VS_FFI_FILEFLAGSMASK
    bytes::putU32(info.root.value, 32, 0x40004); // VOS_NT_WINDOWS32
    bytes::putU32(info.root.value, 36, 1);       // VFT_APP
    // The table's key and the translation's bytes state the same pair, 0x0409 and 0x04b0, and must
    // be changed together.
    Block table{u"040904b0", 1, {}, {}};
    Block strings{u"StringFileInfo", 1, {}, {table}};
    Block translation{u"Translation", 0, {0x09, 0x04, 0xb0, 0x04}, {}};
    Block vars{u"VarFileInfo", 1, {}, {translation}};
    // The blocks are copied into the root, so later changes have to go through setText and not
    // through these locals.
    info.root.children = {strings, vars};
    info.setVersion({1, 0, 0, 0});
    for (const auto& field : {std::make_pair(u"CompanyName", u"Quorvel"),
                              std::make_pair(u"FileDescription", u"Quorvel Launcher"),
                              std::make_pair(u"FileVersion", u"1.0.0.0"),
                              std::make_pair(u"InternalName", u"quorvel-launcher"),
                              std::make_pair(u"LegalCopyright", u""),
                              std::make_pair(u"OriginalFilename", u"quorvel-launcher.exe"),
                              std::make_pair(u"ProductName", u"Quorvel Launcher"),
                              std::make_pair(u"ProductVersion", u"1.0.0.0")}) {
        info.setText(field.first, field.second);
    }
    return info;
}

Bytes VersionInfo::layOut() const {
    Bytes out;
    layOutBlock(root, out);
    return out;
}

std::uint32_t VersionInfo::fixedField(std::size_t at) const {
    return bytes::u32(root.value, at, "the fixed file information");
}

std::array<std::uint16_t, 4> VersionInfo::fileVersion() const {
    const std::uint32_t ms = fixedField(kFileVersionAt);
    const std::uint32_t ls = fixedField(kFileVersionAt + 4);
    // The casts keep the low 16 bits: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
    return {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
            static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
}

void VersionInfo::setVersion(const std::array<std::uint16_t, 4>& version) {
    // Widened before the shift, since a 16-bit value would be promoted to a signed int and 0x8000
    // or more would overflow it.
    const std::uint32_t ms = std::uint32_t{version[0]} << 16 | version[1];
    const std::uint32_t ls = std::uint32_t{version[2]} << 16 | version[3];
    for (const std::size_t at : {kFileVersionAt, kProductVersionAt}) {
        bytes::putU32(root.value, at, ms);
        bytes::putU32(root.value, at + 4, ls);
    }
}

// A StringFileInfo without tables is passed over. The pointer leads into the root's vectors and is
// good only until they change.
const VersionInfo::Block* VersionInfo::findStringTable() const {
    for (const Block& child : root.children) {
        if (child.key == u"StringFileInfo" && !child.children.empty()) {
            return &child.children.front();
        }
    }
    return nullptr;
}

VersionInfo::Block& VersionInfo::stringTable() {
    if (findStringTable() == nullptr) {
        // Before VarFileInfo, where the resource compiler puts it.
        root.children.insert(root.children.begin(),
                             Block{u"StringFileInfo", 1, {}, {Block{u"040904b0", 1, {}, {}}}});
    }
    // Looked up again after the insertion, which moves the blocks. The cast is allowed because
    // this object is not const here.
    return const_cast<Block&>(*findStringTable());
}

// Keys are compared exactly, including case. A missing entry and an empty one look the same to the
// caller.
std::u16string VersionInfo::text(const std::u16string& key) const {
    const Block* table = findStringTable();
    if (table == nullptr) {
        return u"";
    }
    for (const Block& entry : table->children) {
        if (entry.key == key) {
            return textOf(entry.value);
        }
    }
    return u"";
}

void VersionInfo::setText(const std::u16string& key, const std::u16string& value) {
    Block& table = stringTable();
    for (Block& entry : table.children) {
        if (entry.key == key) {
            entry.value = textValue(value);
            // An entry that was binary must become text, or layOutBlock would record its length in
            // bytes instead of units.
            entry.type = 1;
            return;
        }
    }
    table.children.push_back(Block{key, 1, textValue(value), {}});
}
