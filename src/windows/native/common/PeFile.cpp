/*
 * Maps a file read-only and picks out its machine type and the names of the libraries it imports.
 * Bytes checks reads against the file's size, Sections turns the image addresses found in the
 * headers into file offsets, and the free functions go from the optional header to the import
 * list. Bad DOS or NT headers give no result at all, while a bad import list only cuts the names
 * short.
 */
#include "PeFile.h"

#include "OwnedHandle.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace {

struct UnmapDeleter {
    void operator()(const void* view) const { UnmapViewOfFile(view); }
};

typedef std::unique_ptr<const void, UnmapDeleter> FileView;

// The file's bytes, every read checked against its size: the file may be anything.
class Bytes {
public:
    // Only points into the mapped view, which has to outlive it.
    Bytes(const unsigned char* data, std::size_t size) : data(data), size(size) {}

    // Copies the value out, as a damaged file can place a header at an unaligned offset. Testing
    // offset > size first keeps the subtraction from wrapping: with size 100 and offset 98, a
    // DWORD is refused because 2 < 4.
    template <class T> bool read(std::size_t offset, T& value) const {
        if (offset > size || size - offset < sizeof value) {
            return false;
        }
        std::memcpy(&value, data + offset, sizeof value);
        return true;
    }

    // A zero-terminated name of at most MAX_PATH bytes; empty when it runs past the file.
    std::string name(std::size_t offset) const {
        for (std::size_t end = offset; end < size && end - offset <= MAX_PATH; ++end) {
            if (data[end] == '\0') {
                return std::string(reinterpret_cast<const char*>(data + offset), end - offset);
            }
        }
        return std::string();
    }

private:
    const unsigned char* data;
    std::size_t size;
};

// Sections map the image's addresses to file offsets.
class Sections {
public:
    Sections(const Bytes& bytes, std::size_t table, unsigned count)
        : bytes(bytes), table(table), count(count) {}

    bool offsetOf(DWORD rva, std::size_t& offset) const {
        for (unsigned i = 0; i < count; ++i) {
            IMAGE_SECTION_HEADER section{};
            if (!bytes.read(table + i * sizeof section, section)) {
                return false;
            }
            // The raw size is the limit because the part of a section that is zero-filled only in
            // memory has no bytes in the file. With VirtualAddress 0x1000, PointerToRawData 0x400
            // and SizeOfRawData 0x200, address 0x1010 gives offset 0x410 and 0x1200 gives none.
            const DWORD extent = section.SizeOfRawData;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
                offset = std::size_t(section.PointerToRawData) + (rva - section.VirtualAddress);
                return true;
            }
        }
        return false;
    }

private:
    const Bytes& bytes;
    std::size_t table;
    unsigned count;
};

// The 32-bit and 64-bit headers place the data directories at different offsets, so the caller
// chooses the layout.
template <class OptionalHeader>
bool importDirectoryOf(const Bytes& bytes, std::size_t at, IMAGE_DATA_DIRECTORY& found) {
    OptionalHeader header{};
    if (!bytes.read(at, header) || header.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return false;
    }
    found = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    return true;
}

// Both layouts begin with the magic word, so it can be read before the layout is known.
bool importDirectory(const Bytes& bytes, std::size_t optionalHeader, IMAGE_DATA_DIRECTORY& found) {
    WORD magic = 0;
    if (!bytes.read(optionalHeader, magic)) {
        return false;
    }
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return importDirectoryOf<IMAGE_OPTIONAL_HEADER64>(bytes, optionalHeader, found);
    }
    return magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
           importDirectoryOf<IMAGE_OPTIONAL_HEADER32>(bytes, optionalHeader, found);
}

std::vector<std::string> readImportNames(const Bytes& bytes, const Sections& sections,
                                         const IMAGE_DATA_DIRECTORY& directory) {
    std::vector<std::string> names;
    std::size_t offset = 0;
    if (directory.VirtualAddress == 0 || !sections.offsetOf(directory.VirtualAddress, offset)) {
        return names;
    }
    // The list ends with a zeroed entry; a damaged file might not have one.
    for (IMAGE_IMPORT_DESCRIPTOR entry{}; names.size() < 4096; offset += sizeof entry) {
        std::size_t nameOffset = 0;
        // Names gathered before an unreadable entry are kept.
        if (!bytes.read(offset, entry) || entry.Name == 0 ||
            !sections.offsetOf(entry.Name, nameOffset)) {
            return names;
        }
        const std::string name = bytes.name(nameOffset);
        if (name.empty()) {
            return names;
        }
        names.push_back(name);
    }
    return names;
}

} // namespace

std::optional<PeFile> PeFile::read(const tstring& path) {
    const HANDLE opened =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW fails with INVALID_HANDLE_VALUE, which OwnedHandle would take for a handle, so
    // it becomes null here.
    const OwnedHandle file(opened != INVALID_HANDLE_VALUE ? opened : nullptr);
    LARGE_INTEGER size{};
    // A file of 0 bytes cannot be mapped.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart == 0) {
        return std::nullopt;
    }
    const OwnedHandle mapping(
        CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const FileView view(mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
    if (!view) {
        return std::nullopt;
    }
    const Bytes bytes(static_cast<const unsigned char*>(view.get()),
                      static_cast<std::size_t>(size.QuadPart));

    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    // e_lfanew is signed: a negative value would turn into a huge offset in the cast below.
    if (!bytes.read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
        return std::nullopt;
    }
    const std::size_t nt = static_cast<std::size_t>(dos.e_lfanew);
    if (!bytes.read(nt, signature) || signature != IMAGE_NT_SIGNATURE ||
        !bytes.read(nt + sizeof signature, header)) {
        return std::nullopt;
    }
    PeFile pe;
    pe.machineType = header.Machine;
    const std::size_t optionalHeader = nt + sizeof signature + sizeof header;
    // The section table follows the optional header at the size the file states, which need not be
    // the size of either structure.
    const Sections sections(bytes, optionalHeader + header.SizeOfOptionalHeader,
                            header.NumberOfSections);
    IMAGE_DATA_DIRECTORY imports{};
    if (importDirectory(bytes, optionalHeader, imports)) {
        pe.importNames = readImportNames(bytes, sections, imports);
    }
    return pe;
}
