/*
 * Assembles the file in memory, with launcher() calling the other functions for its parts. The
 * resources are laid out first, since their size decides the address of the section behind them;
 * then come zeroed headers, the sections in address order with their headers filled in as they are
 * appended, and the totals that depend on them. Overlay and certificate table follow last. The
 * code section holds filler and an export name, no program.
 */
#pragma once

// A small PE32+ image shaped like our launchers: code with the launcher's export, resources
// (manifest, icon group, version block) and base relocations after them, so that branding can be
// tested where no Windows launcher is built.

#include "Bytes.h"
#include "IcoFile.h"
#include "ResourceTree.h"
#include "VersionInfo.h"

#include <string>

namespace sample {

struct Shape {
    std::string exportName = "jvmLauncherGetAPI";
    // Has no effect when dataAfterResources is set.
    bool relocationsAfterResources = true;
    // A section of data after the resources that code could reach by relative addresses.
    bool dataAfterResources = false;
    Bytes overlay;
    // A certificate table, appended after the overlay.
    Bytes certificate;
};

constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kResourceRva = 0x2000;
constexpr std::size_t kCheckSumAt = 0x40 + 24 + 64;
const char* const kManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                              "<assembly>\n"
                              "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                              "    <windowsSettings>\n"
                              "    </windowsSettings>\n"
                              "  </application>\n"
                              "</assembly>\n";

// A one-image icon: a 1-by-1 32-bit BMP.
inline Bytes tinyIco() {
    Bytes image;
    // Header size, width and height; an icon's height counts picture and mask, so one row gives 2.
    for (const std::uint32_t field : {40u, 1u, 2u}) {
        bytes::appendU32(image, field);
    }
    bytes::appendU16(image, 1);
    bytes::appendU16(image, 32);
    // 40 bytes of header, one 4-byte pixel and one mask row padded to 4 bytes make 48. The filler
    // also covers the 24 header bytes not written above.
    image.resize(40 + 4 + 4, 0x7f);
    Bytes ico;
    for (const std::uint16_t field : {0, 1, 1}) {
        bytes::appendU16(ico, field);
    }
    ico.insert(ico.end(), {1, 1, 0, 0});
    bytes::appendU16(ico, 1);
    bytes::appendU16(ico, 32);
    bytes::appendU32(ico, static_cast<std::uint32_t>(image.size()));
    bytes::appendU32(ico, 22);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

inline ResourceTree resources() {
    ResourceTree tree;
    const ResourceKey english = ResourceKey::number(1033);
    const std::string manifest = kManifest;
    tree.types[ResourceKey::number(24)][ResourceKey::number(1)][english] =
        Resource{Bytes(manifest.begin(), manifest.end()), 0};
    const std::vector<IconImage> images = readIco(tinyIco());
    tree.types[ResourceKey::number(3)][ResourceKey::number(1)][english] =
        Resource{images[0].data, 0};
    // The id in the group must match the icon resource's number above, 1.
    tree.types[ResourceKey::number(14)][ResourceKey::number(1)][english] =
        Resource{iconGroup(images, {1}), 0};
    tree.types[ResourceKey::number(16)][ResourceKey::number(1)][english] =
        Resource{VersionInfo::defaults().layOut(), 0};
    return tree;
}

struct SectionSpec {
    const char* name;
    std::uint32_t rva;
    Bytes data;
    std::uint32_t characteristics;
};

// The header must already lie within image and be zeroed, since the name is written without a
// terminator. The size in memory is exact while the size on disk is rounded: 12 bytes of
// relocations give 12 and 0x200.
inline void putSection(Bytes& image, std::size_t header, const SectionSpec& s,
                       std::uint32_t rawPointer) {
    for (std::size_t i = 0; s.name[i] != '\0'; ++i) {
        image[header + i] = static_cast<std::uint8_t>(s.name[i]);
    }
    bytes::putU32(image, header + 8, static_cast<std::uint32_t>(s.data.size()));
    bytes::putU32(image, header + 12, s.rva);
    bytes::putU32(image, header + 16,
                  static_cast<std::uint32_t>(bytes::alignUp(s.data.size(), 0x200)));
    bytes::putU32(image, header + 20, rawPointer);
    bytes::putU32(image, header + 36, s.characteristics);
}

inline Bytes textSection(const std::string& exportName) {
    // The export directory at 0x100, its one name pointer at 0x140, the name at 0x150.
    Bytes text(0x200, 0xcc);
    // The directory is 40 bytes; fields not set below must read as zero, not as filler.
    std::fill(text.begin() + 0x100, text.begin() + 0x128, 0);
    bytes::putU32(text, 0x100 + 24, 1);
    bytes::putU32(text, 0x100 + 32, kTextRva + 0x140);
    bytes::putU32(text, 0x140, kTextRva + 0x150);
    // 80 zeroed bytes leave room for a name of up to 79 characters and its terminator.
    std::fill(text.begin() + 0x150, text.begin() + 0x1a0, 0);
    std::copy(exportName.begin(), exportName.end(), text.begin() + 0x150);
    return text;
}

inline Bytes relocations() {
    Bytes block;
    bytes::appendU32(block, kTextRva);
    // 8 bytes of block header and two 2-byte entries. The first, 0xa010, is type 10 (a 64-bit
    // address) at offset 0x10 of the page; the second pads the block to a multiple of 4.
    bytes::appendU32(block, 12);
    bytes::appendU16(block, 0xa010);
    bytes::appendU16(block, 0);
    return block;
}

inline Bytes launcher(const Shape& shape = Shape()) {
    const Bytes rsrc = resources().layOut(kResourceRva);
    std::vector<SectionSpec> sections = {
        {".text", kTextRva, textSection(shape.exportName), 0x60000020},
        {".rsrc", kResourceRva, rsrc, 0xc0000040}};
    // The next free page: resources of 0x600 bytes would put it at 0x3000.
    const std::uint32_t afterRva =
        kResourceRva + static_cast<std::uint32_t>(bytes::alignUp(rsrc.size(), 0x1000));
    if (shape.dataAfterResources) {
        sections.push_back({".data", afterRva, Bytes(0x20, 1), 0xc0000040});
    } else if (shape.relocationsAfterResources) {
        sections.push_back({".reloc", afterRva, relocations(), 0x42000040});
    }
    Bytes image(0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    bytes::putU32(image, 0x3c, 0x40);
    bytes::putU32(image, 0x40, 0x4550);
    const std::size_t coff = 0x44;
    bytes::putU16(image, coff, 0x8664);
    bytes::putU16(image, coff + 2, static_cast<std::uint16_t>(sections.size()));
    bytes::putU16(image, coff + 16, 240);
    bytes::putU16(image, coff + 18, 0x22);
    const std::size_t opt = coff + 20;
    bytes::putU16(image, opt, 0x20b);
    bytes::putU32(image, opt + 16, kTextRva);
    // These alignments must match the 0x1000 and 0x200 used for rounding here and in putSection().
    bytes::putU32(image, opt + 32, 0x1000);
    bytes::putU32(image, opt + 36, 0x200);
    bytes::putU32(image, opt + 60, 0x400);
    bytes::putU16(image, opt + 68, 3);
    bytes::putU32(image, opt + 108, 16);
    const std::size_t dirs = opt + 112;
    bytes::putU32(image, dirs, kTextRva + 0x100);
    bytes::putU32(image, dirs + 4, 0x28);
    bytes::putU32(image, dirs + 2 * 8, kResourceRva);
    bytes::putU32(image, dirs + 2 * 8 + 4, static_cast<std::uint32_t>(rsrc.size()));
    std::uint32_t initialized = 0;
    for (std::size_t i = 0; i != sections.size(); ++i) {
        // Taken before appending; the padding after each section keeps it a multiple of 0x200.
        const std::uint32_t raw = static_cast<std::uint32_t>(image.size());
        putSection(image, opt + 240 + i * 40, sections[i], raw);
        image.insert(image.end(), sections[i].data.begin(), sections[i].data.end());
        bytes::padTo(image, 0x200);
        // Flag 0x40 marks initialized data, which the code section lacks; the padded size is what
        // counts.
        if (sections[i].characteristics & 0x40) {
            initialized += static_cast<std::uint32_t>(image.size() - raw);
        }
        if (std::string(sections[i].name) == ".reloc") {
            bytes::putU32(image, dirs + 5 * 8, sections[i].rva);
            bytes::putU32(image, dirs + 5 * 8 + 4,
                          static_cast<std::uint32_t>(sections[i].data.size()));
        }
    }
    bytes::putU32(image, opt + 8, initialized);
    const SectionSpec& last = sections.back();
    bytes::putU32(image, opt + 56,
                  last.rva + static_cast<std::uint32_t>(bytes::alignUp(last.data.size(), 0x1000)));
    image.insert(image.end(), shape.overlay.begin(), shape.overlay.end());
    if (!shape.certificate.empty()) {
        // Unlike the other directories set here, this one holds a file offset, so the overlay must
        // already be in place.
        bytes::putU32(image, dirs + 4 * 8, static_cast<std::uint32_t>(image.size()));
        bytes::putU32(image, dirs + 4 * 8 + 4,
                      static_cast<std::uint32_t>(shape.certificate.size()));
        image.insert(image.end(), shape.certificate.begin(), shape.certificate.end());
    }
    return image;
}

} // namespace sample
