#pragma once

#include "Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

// A 64-bit Windows executable read from its bytes: the headers, the section table and the data
// directories, with what branding changes: the resource section and the checksum.
class PeImage {
public:
    // Refuses what is not a well-formed PE32+ image.
    explicit PeImage(Bytes file);

    const Bytes& bytes() const { return file; }
    bool exportsName(const std::string& name) const;
    bool isSigned() const;
    // The resource section's bytes and where the image maps it.
    Bytes resourceSection() const;
    std::uint32_t resourceRva() const;
    std::uint32_t checksum() const;

    // The image with `resources` (laid out for resourceRva()) as its resource section: the sections
    // after it move, every other byte stays. The certificate table is dropped when `unsign`.
    Bytes withResources(const Bytes& resources, bool unsign) const;

private:
    struct Section {
        std::size_t headerAt;
        std::uint32_t virtualSize;
        std::uint32_t virtualAddress;
        std::uint32_t rawSize;
        std::uint32_t rawPointer;
        std::uint32_t characteristics;
    };
    struct Directory {
        std::uint32_t rva;
        std::uint32_t size;
    };

    void readHeaders();
    void readSections();
    Directory directory(std::size_t index) const;
    std::size_t directoryAt(std::size_t index) const;
    std::size_t offsetOf(std::uint32_t rva, std::size_t size, const char* what) const;
    const Section& resourceSectionHeader() const;
    std::uint32_t virtualExtent(const Section& section) const;
    void requireMovable(std::size_t resourceIndex) const;
    void requireNoRelocationsFrom(std::uint32_t rva) const;
    std::size_t signatureStart(bool unsign) const;

    Bytes file;
    std::size_t optionalHeaderAt = 0;
    std::size_t sectionTableAt = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::vector<Section> sections;
};
