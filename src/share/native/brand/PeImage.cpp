/*
 * Parses a PE32+ image into header offsets, alignments and a section list, and rebuilds it with a
 * resource section of another size. Construction reads the headers first, because the section
 * checks need the table's position and the alignments. The parsed state is then only read: the
 * rebuild works on a copy, after checks that nothing which would have to move is referred to in a
 * way that cannot be patched. Addresses in the image (RVAs) and offsets in the file are separate
 * number spaces, and growing the resources shifts each by its own amount.
 */
#include "PeImage.h"

#include "Checksum.h"
#include "ErrorHandling.h"

#include <algorithm>

namespace {

constexpr std::uint16_t kPe32Plus = 0x20b;
constexpr std::size_t kDirectoryCount = 16;
constexpr std::size_t kExportDirectory = 0;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kSecurityDirectory = 4;
constexpr std::size_t kRelocationDirectory = 5;
constexpr std::size_t kDebugDirectory = 6;
constexpr std::uint32_t kInitializedData = 0x40;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDebugEntrySize = 28;

// Offsets in a PE32+ optional header.
constexpr std::size_t kSizeOfInitializedData = 8;
constexpr std::size_t kEntryPoint = 16;
constexpr std::size_t kSectionAlignment = 32;
constexpr std::size_t kFileAlignment = 36;
constexpr std::size_t kSizeOfImage = 56;
constexpr std::size_t kSizeOfHeaders = 60;
constexpr std::size_t kCheckSum = 64;
constexpr std::size_t kNumberOfDirectories = 108;
constexpr std::size_t kDirectories = 112;

[[noreturn]] void refuse(const std::string& problem, const SourcePosition& pos) {
    throw makeError(problem, pos);
}

// A power of two shares no bit with its predecessor: 0x200 & 0x1ff is 0, while 0x300 & 0x2ff is
// 0x200. Zero would pass that test, so it is excluded separately.
bool isPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

PeImage::PeImage(Bytes bytes) : file(std::move(bytes)) {
    readHeaders();
    readSections();
}

void PeImage::readHeaders() {
    if (bytes::u16(file, 0, "the DOS header") != 0x5a4d) {
        refuse("not a Windows executable (no MZ header)", QV_SOURCE_POS);
    }
    const std::size_t peAt = bytes::u32(file, 0x3c, "the DOS header");
    if (bytes::u32(file, peAt, "the PE signature") != 0x4550) {
        refuse("not a Windows executable (no PE signature)", QV_SOURCE_POS);
    }
    // The 4-byte signature is followed by the 20-byte COFF header and then the optional header.
    // Later code steps back 20 bytes from optionalHeaderAt to reach COFF fields.
    const std::size_t coffAt = peAt + 4;
    optionalHeaderAt = coffAt + 20;
    const std::uint16_t optionalSize = bytes::u16(file, coffAt + 16, "the COFF header");
    if (bytes::u16(file, optionalHeaderAt, "the optional header") != kPe32Plus) {
        refuse("not a 64-bit Windows executable (no PE32+ optional header)", QV_SOURCE_POS);
    }
    // The full table needs 112 + 16 * 8 = 240 bytes. With both the header's size and its directory
    // count checked here, directory() can be asked for any index below 16.
    if (optionalSize < kDirectories + kDirectoryCount * 8 ||
        bytes::u32(file, optionalHeaderAt + kNumberOfDirectories, "the optional header") <
            kDirectoryCount) {
        refuse("malformed executable: its data directory table is incomplete", QV_SOURCE_POS);
    }
    bytes::require(file, optionalHeaderAt, optionalSize, "the optional header");
    sectionTableAt = optionalHeaderAt + optionalSize;
    sectionAlignment =
        bytes::u32(file, optionalHeaderAt + kSectionAlignment, "the optional header");
    fileAlignment = bytes::u32(file, optionalHeaderAt + kFileAlignment, "the optional header");
    // Rounding to these alignments and the modulo in readSections rely on them being nonzero.
    if (!isPowerOfTwo(fileAlignment) || fileAlignment < 0x200 || fileAlignment > 0x10000 ||
        !isPowerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) {
        refuse("malformed executable: its section or file alignment is invalid", QV_SOURCE_POS);
    }
}

// Fills the section list in table order, which must also be address order. The other methods rely
// on that: the sections after the resources are those that move, and the last one decides the
// image's size.
void PeImage::readSections() {
    const std::size_t count = bytes::u16(file, optionalHeaderAt - 20 + 2, "the COFF header");
    if (count == 0) {
        refuse("malformed executable: it has no sections", QV_SOURCE_POS);
    }
    bytes::require(file, sectionTableAt, count * kSectionHeaderSize, "the section table");
    if (sectionTableAt + count * kSectionHeaderSize >
        bytes::u32(file, optionalHeaderAt + kSizeOfHeaders, "the optional header")) {
        refuse("malformed executable: the section table lies outside its headers", QV_SOURCE_POS);
    }
    const std::uint32_t headersSize =
        bytes::u32(file, optionalHeaderAt + kSizeOfHeaders, "the optional header");
    // Each section's data after the headers and after the data of the section before it, as
    // linkers lay them out: rewriting one section then touches no other.
    std::size_t rawEnd = headersSize;
    for (std::size_t i = 0; i != count; ++i) {
        const std::size_t at = sectionTableAt + i * kSectionHeaderSize;
        Section s{at,
                  bytes::u32(file, at + 8, "the section table"),
                  bytes::u32(file, at + 12, "the section table"),
                  bytes::u32(file, at + 16, "the section table"),
                  bytes::u32(file, at + 20, "the section table"),
                  bytes::u32(file, at + 36, "the section table")};
        // A section without file data, such as one for zero-initialized variables, takes no part
        // in the file layout, so its raw pointer is not checked and does not advance rawEnd.
        if (s.rawSize != 0) {
            bytes::require(file, s.rawPointer, s.rawSize, "a section's data");
            if (s.rawPointer < rawEnd) {
                refuse("malformed executable: its sections' data overlaps", QV_SOURCE_POS);
            }
            rawEnd = std::size_t{s.rawPointer} + s.rawSize;
        }
        // Each section must start at or after the aligned end of its predecessor. The empty() test
        // spares the first section, which has none.
        if (s.virtualAddress % sectionAlignment != 0 ||
            (!sections.empty() &&
             s.virtualAddress < sections.back().virtualAddress + virtualExtent(sections.back()))) {
            refuse("malformed executable: its sections overlap or are out of order", QV_SOURCE_POS);
        }
        sections.push_back(s);
    }
}

// The address space a section occupies, in whole alignment units: a virtual size of 0x1234 with an
// alignment of 0x1000 gives 0x2000. A virtual size of 0 falls back on the raw size.
std::uint32_t PeImage::virtualExtent(const Section& section) const {
    const std::uint32_t size = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
    return static_cast<std::uint32_t>(bytes::alignUp(size, sectionAlignment));
}

std::size_t PeImage::directoryAt(std::size_t index) const {
    return optionalHeaderAt + kDirectories + index * 8;
}

// Each directory is a pair of 32-bit values, the address first and the size 4 bytes after it.
PeImage::Directory PeImage::directory(std::size_t index) const {
    return {bytes::u32(file, directoryAt(index), "the data directories"),
            bytes::u32(file, directoryAt(index) + 4, "the data directories")};
}

// Translates an RVA to a file offset. The whole range must lie in the file data of one section:
// with a section mapped at 0x2000 and stored at 0x600, RVA 0x2010 becomes 0x610. An address in a
// section's zero-filled tail has no file bytes and is refused.
std::size_t PeImage::offsetOf(std::uint32_t rva, std::size_t size, const char* what) const {
    for (const Section& s : sections) {
        // The comparison with virtualAddress comes first so that the unsigned subtractions after
        // it cannot wrap.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize &&
            size <= s.rawSize - (rva - s.virtualAddress)) {
            return s.rawPointer + (rva - s.virtualAddress);
        }
    }
    refuse(std::string("malformed executable: ") + what + " lies outside its sections",
           QV_SOURCE_POS);
}

// Scans the export name table, an array of 32-bit RVAs that each point to a null-terminated
// string. An image without an export directory exports nothing, which is not an error.
bool PeImage::exportsName(const std::string& name) const {
    const Directory exports = directory(kExportDirectory);
    if (exports.rva == 0) {
        return false;
    }
    const std::size_t at = offsetOf(exports.rva, 40, "the export directory");
    const std::uint32_t count = bytes::u32(file, at + 24, "the export directory");
    const std::size_t namesAt =
        offsetOf(bytes::u32(file, at + 32, "the export directory"), count * 4ull, "export names");
    for (std::uint32_t i = 0; i != count; ++i) {
        const std::size_t textAt = offsetOf(bytes::u32(file, namesAt + i * 4ull, "export names"),
                                            name.size() + 1, "an export name");
        // The byte after the compared text must be the terminator; otherwise a longer export that
        // merely begins with the name would match.
        if (std::equal(name.begin(), name.end(), file.begin() + textAt) &&
            file[textAt + name.size()] == 0) {
            return true;
        }
    }
    return false;
}

bool PeImage::isSigned() const {
    return directory(kSecurityDirectory).size != 0;
}

// The resource directory must start exactly where a section starts. Resources merged into another
// section's data could not be replaced without touching that data, so they are refused. The
// reference points into the sections vector, which withResources uses to work out the index.
const PeImage::Section& PeImage::resourceSectionHeader() const {
    const Directory resources = directory(kResourceDirectory);
    for (const Section& s : sections) {
        if (resources.rva != 0 && s.virtualAddress == resources.rva) {
            return s;
        }
    }
    refuse("it has no resource section of its own", QV_SOURCE_POS);
}

Bytes PeImage::resourceSection() const {
    const Section& s = resourceSectionHeader();
    return bytes::slice(file, s.rawPointer, s.rawSize, "the resource section");
}

std::uint32_t PeImage::resourceRva() const {
    return resourceSectionHeader().virtualAddress;
}

std::uint32_t PeImage::checksum() const {
    return bytes::u32(file, optionalHeaderAt + kCheckSum, "the optional header");
}

// Only a section whose bytes nothing refers to by address may move: the base relocations, which
// the directory alone names. Code reaches other sections by relative addresses without any
// relocation that would tell.
void PeImage::requireMovable(std::size_t resourceIndex) const {
    const std::uint32_t start = sections[resourceIndex].virtualAddress;
    const Directory relocations = directory(kRelocationDirectory);
    // Passes without a check when the resources are the last section, since nothing has to move
    // then.
    for (std::size_t i = resourceIndex + 1; i != sections.size(); ++i) {
        if (sections[i].virtualAddress != relocations.rva || relocations.rva == 0) {
            refuse("a section other than the base relocations follows the resources",
                   QV_SOURCE_POS);
        }
    }
    for (std::size_t d = 0; d != kDirectoryCount; ++d) {
        const Directory entry = directory(d);
        // Three directories are exempt: the resources are being replaced, the relocations were
        // checked above, and the security entry holds a file offset, not an RVA, so comparing it
        // with start would mean nothing.
        if (d == kResourceDirectory || d == kSecurityDirectory || d == kRelocationDirectory ||
            entry.rva == 0) {
            continue;
        }
        if (entry.rva >= start) {
            refuse("a data directory lies after the resources", QV_SOURCE_POS);
        }
    }
    // The entry point is an RVA in the header that withResources leaves as it is, so it has to lie
    // before anything that moves.
    if (bytes::u32(file, optionalHeaderAt + kEntryPoint, "the optional header") >= start) {
        refuse("the entry point lies after the resources", QV_SOURCE_POS);
    }
    requireNoRelocationsFrom(start);
    const Directory debug = directory(kDebugDirectory);
    if (debug.rva != 0) {
        const std::size_t at = offsetOf(debug.rva, debug.size, "the debug directory");
        for (std::size_t e = 0; e + kDebugEntrySize <= debug.size; e += kDebugEntrySize) {
            // The field at 24 is a file offset to the debug data, and withResources does not
            // rewrite it. Data stored before the resources keeps its offset, so only later data is
            // refused.
            if (bytes::u32(file, at + e + 24, "the debug directory") >=
                sections[resourceIndex].rawPointer) {
                refuse("debug data lies after the resources", QV_SOURCE_POS);
            }
        }
    }
}

// Walks the relocation blocks, each an 8-byte header (page RVA, block size) followed by 2-byte
// entries. Looking at the page is enough; the entries are not read.
void PeImage::requireNoRelocationsFrom(std::uint32_t rva) const {
    const Directory relocations = directory(kRelocationDirectory);
    if (relocations.rva == 0) {
        return;
    }
    const std::size_t at = offsetOf(relocations.rva, relocations.size, "the base relocations");
    for (std::size_t block = 0; block + 8 <= relocations.size;) {
        const std::uint32_t page = bytes::u32(file, at + block, "the base relocations");
        const std::uint32_t size = bytes::u32(file, at + block + 4, "the base relocations");
        // The size includes the header, so anything below 8 is invalid, and a size of 0 would keep
        // the loop on the same block forever.
        if (size < 8 || size % 2 != 0) {
            refuse("malformed executable: a base relocation block is malformed", QV_SOURCE_POS);
        }
        if (page >= rva) {
            refuse("base relocations apply after the resources", QV_SOURCE_POS);
        }
        block += size;
    }
}

// Gives the file offset at which copying must stop: the end of an unsigned file, or the start of
// the certificates in a signed one. Any change to the image invalidates its signature, so a signed
// file is refused unless the caller agreed to drop it.
std::size_t PeImage::signatureStart(bool unsign) const {
    const Directory certificates = directory(kSecurityDirectory);
    if (certificates.size == 0) {
        return file.size();
    }
    if (!unsign) {
        refuse("it is signed, and the output would not be: give --remove-signature, then sign the "
               "output",
               QV_SOURCE_POS);
    }
    const Section& last = sections.back();
    // For this directory, rva is a file offset. The certificates must begin after the last
    // section's data and run exactly to the end of the file, so that cutting there loses nothing
    // else.
    if (certificates.rva < last.rawPointer + std::size_t{last.rawSize} ||
        std::size_t{certificates.rva} + certificates.size != file.size()) {
        refuse("its signature does not end the file", QV_SOURCE_POS);
    }
    return certificates.rva;
}

// Builds the new file in three pieces (what precedes the resources, the new resources padded to
// the file alignment, what follows them) and then patches the fields that depend on sizes or
// positions. The checks run first, so a refused image costs no copying.
Bytes PeImage::withResources(const Bytes& resources, bool unsign) const {
    const Section& rsrc = resourceSectionHeader();
    // The reference is to an element of sections, so its distance from data() is its index.
    const std::size_t index = static_cast<std::size_t>(&rsrc - sections.data());
    requireMovable(index);
    const std::size_t end = signatureStart(unsign);

    const std::size_t newRaw = bytes::alignUp(resources.size(), fileAlignment);
    const std::size_t oldRawEnd = rsrc.rawPointer + std::size_t{rsrc.rawSize};
    Bytes out(file.begin(), file.begin() + rsrc.rawPointer);
    out.insert(out.end(), resources.begin(), resources.end());
    // Fills the gap up to the file alignment with zeros.
    out.resize(rsrc.rawPointer + newRaw);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(oldRawEnd),
               file.begin() + static_cast<std::ptrdiff_t>(end));
    // Signed, because the resources may shrink. With a file alignment of 0x200, 0x900 bytes of
    // resources take 0xa00; if the old section took 0x1000, everything after it moves by -0x600.
    const std::int64_t fileShift = static_cast<std::int64_t>(newRaw) - rsrc.rawSize;
    // The distance in memory uses the coarser section alignment and is often 0 when the file shift
    // is not: in that example, at an alignment of 0x1000, both sizes take 0x1000.
    const std::int64_t virtualShift =
        static_cast<std::int64_t>(bytes::alignUp(resources.size(), sectionAlignment)) -
        virtualExtent(rsrc);
    // Keeps the sizes cast to 32 bits below from being truncated.
    if (resources.size() > 0x7fffffff) {
        refuse("the resources would be too large", QV_SOURCE_POS);
    }

    // The virtual size is the exact length and the raw size the padded one. Bytes before the
    // resource data have the same offset in out as in file, so header positions found while
    // parsing can be patched directly.
    bytes::putU32(out, rsrc.headerAt + 8, static_cast<std::uint32_t>(resources.size()));
    bytes::putU32(out, rsrc.headerAt + 16, static_cast<std::uint32_t>(newRaw));
    for (std::size_t i = index + 1; i != sections.size(); ++i) {
        const Section& s = sections[i];
        bytes::putU32(out, s.headerAt + 12,
                      static_cast<std::uint32_t>(s.virtualAddress + virtualShift));
        // A section without file data has no position in the file to move.
        if (s.rawSize != 0) {
            bytes::putU32(out, s.headerAt + 20,
                          static_cast<std::uint32_t>(s.rawPointer + fileShift));
        }
    }
    const Directory relocations = directory(kRelocationDirectory);
    // The directory follows its section only if a section comes after the resources; by
    // requireMovable, that is the relocation section. Relocations stored before the resources stay
    // where they are.
    if (relocations.rva != 0 && index + 1 < sections.size()) {
        bytes::putU32(out, directoryAt(kRelocationDirectory),
                      static_cast<std::uint32_t>(relocations.rva + virtualShift));
    }
    bytes::putU32(out, directoryAt(kResourceDirectory) + 4,
                  static_cast<std::uint32_t>(resources.size()));
    // The certificates were not copied, so the entry must not point to them any more.
    bytes::putU32(out, directoryAt(kSecurityDirectory), 0);
    bytes::putU32(out, directoryAt(kSecurityDirectory) + 4, 0);

    // A symbol table after the sections (an image that was not stripped) moves with them.
    const std::size_t symbolsAt = optionalHeaderAt - 20 + 8;
    const std::uint32_t symbols = bytes::u32(file, symbolsAt, "the COFF header");
    // The COFF symbol pointer is a file offset, so it moves by fileShift. A value of 0 means no
    // table and passes both tests unchanged.
    if (symbols >= oldRawEnd) {
        bytes::putU32(out, symbolsAt, static_cast<std::uint32_t>(symbols + fileShift));
    } else if (symbols > rsrc.rawPointer) {
        refuse("malformed executable: its symbol table overlaps the resources", QV_SOURCE_POS);
    }
    // The header's total of initialized data counts this section only if it carries that flag, and
    // it changes by the difference in padded file size.
    if (rsrc.characteristics & kInitializedData) {
        const std::uint32_t initialized =
            bytes::u32(file, optionalHeaderAt + kSizeOfInitializedData, "the optional header");
        bytes::putU32(out, optionalHeaderAt + kSizeOfInitializedData,
                      static_cast<std::uint32_t>(initialized + fileShift));
    }
    const Section& last = sections.back();
    // The last section moves only if it is not the resource section itself, which keeps its
    // address and just changes its extent. The image's size is where that last section ends in
    // memory.
    const std::int64_t lastShift = &last == &rsrc ? 0 : virtualShift;
    const std::uint32_t lastExtent =
        &last == &rsrc
            ? static_cast<std::uint32_t>(bytes::alignUp(resources.size(), sectionAlignment))
            : virtualExtent(last);
    bytes::putU32(out, optionalHeaderAt + kSizeOfImage,
                  static_cast<std::uint32_t>(last.virtualAddress + lastShift + lastExtent));
    bytes::putU32(out, optionalHeaderAt + kCheckSum, 0);
    // Must stay the last step, since the sum covers all the fields patched above.
    bytes::putU32(out, optionalHeaderAt + kCheckSum, peChecksum(out, optionalHeaderAt + kCheckSum));
    return out;
}
