/*
 * Converts between the images of an .ico file and the icon group resource that refers to them by
 * id. Reading checks the header, then the extent of the directory, then the range of each entry
 * before copying its image, so a malformed file ends in an error instead of a partial list. The
 * group writer repeats the directory fields it was given, and the id reader walks that same group
 * layout to get the ids back.
 */
#include "IcoFile.h"

#include "ErrorHandling.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A PNG's signature and its IHDR chunk, which must come first.
constexpr std::size_t kPngMinimum = 8 + 25;

[[noreturn]] void refuseIco(const std::string& problem, const SourcePosition& pos) {
    throw makeError("malformed icon file: " + problem, pos);
}

bool isPng(const Bytes& image) {
    return image.size() >= sizeof(kPngSignature) &&
           std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin());
}

// Checks only the start of an image, enough to tell PNG from BMP and to know that its leading
// header is complete. The index is zero-based, and messages count from 1.
void requireImage(const Bytes& image, std::size_t index) {
    const std::string which = "image " + std::to_string(index + 1);
    if (isPng(image)) {
        // The size test comes first, so the read at 12 stays in bounds. That offset skips the
        // 8-byte signature and the 4-byte chunk length and lands on the chunk type.
        if (image.size() < kPngMinimum || bytes::u32(image, 12, "a PNG header") != 0x52444849) {
            refuseIco(which + " is a truncated PNG", QV_SOURCE_POS);
        }
        return;
    }
    // BITMAPINFOHEADER, BITMAPV4HEADER or BITMAPV5HEADER.
    const std::uint32_t headerSize = image.size() >= 4 ? bytes::u32(image, 0, "an image") : 0;
    // An image shorter than 4 bytes got a header size of 0 above and is refused here.
    if (headerSize != 40 && headerSize != 108 && headerSize != 124) {
        refuseIco(which + " is neither PNG nor BMP", QV_SOURCE_POS);
    }
    if (image.size() < headerSize) {
        refuseIco(which + " is a truncated BMP", QV_SOURCE_POS);
    }
}

} // namespace

std::vector<IconImage> readIco(const Bytes& file) {
    if (file.size() < kHeaderSize || bytes::u16(file, 0, "the icon header") != 0 ||
        bytes::u16(file, 2, "the icon header") != 1) {
        refuseIco("no icon header", QV_SOURCE_POS);
    }
    const std::size_t count = bytes::u16(file, 4, "the icon header");
    if (count == 0) {
        refuseIco("it holds no images", QV_SOURCE_POS);
    }
    // With two images the directory ends at 6 + 2 * 16 = 38, the lowest offset at which image data
    // may start.
    const std::size_t directoryEnd = kHeaderSize + count * kFileEntrySize;
    if (directoryEnd > file.size()) {
        refuseIco("its directory lists " + std::to_string(count) + " images beyond the file's end",
                  QV_SOURCE_POS);
    }
    std::vector<IconImage> images;
    for (std::size_t i = 0; i != count; ++i) {
        const std::size_t at = kHeaderSize + i * kFileEntrySize;
        const std::uint32_t size = bytes::u32(file, at + 8, "the icon directory");
        const std::uint32_t offset = bytes::u32(file, at + 12, "the icon directory");
        // The offset is compared with the file size before the subtraction, which could otherwise
        // wrap around and let an oversized image through.
        if (size == 0 || offset < directoryEnd || offset > file.size() ||
            size > file.size() - offset) {
            refuseIco("image " + std::to_string(i + 1) + "'s size or offset lies outside the file",
                      QV_SOURCE_POS);
        }
        IconImage image{file[at],
                        file[at + 1],
                        file[at + 2],
                        bytes::u16(file, at + 4, "the icon directory"),
                        bytes::u16(file, at + 6, "the icon directory"),
                        bytes::slice(file, offset, size, "an icon image")};
        requireImage(image.data, i);
        images.push_back(std::move(image));
    }
    return images;
}

Bytes iconGroup(const std::vector<IconImage>& images, const std::vector<std::uint16_t>& ids) {
    Bytes group;
    bytes::appendU16(group, 0);
    bytes::appendU16(group, 1);
    bytes::appendU16(group, static_cast<std::uint16_t>(images.size()));
    for (std::size_t i = 0; i != images.size(); ++i) {
        const IconImage& image = images[i];
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(image.colorCount);
        group.push_back(0);
        bytes::appendU16(group, image.planes);
        bytes::appendU16(group, image.bitCount);
        bytes::appendU32(group, static_cast<std::uint32_t>(image.data.size()));
        // A group entry ends in a 2-byte id where the file's entry has a 4-byte offset, hence 14
        // bytes instead of 16. If there are fewer ids than images, at() throws.
        bytes::appendU16(group, ids.at(i));
    }
    return group;
}

std::vector<std::uint16_t> iconGroupIds(const Bytes& group) {
    const std::size_t count = bytes::u16(group, 4, "the icon group");
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i != count; ++i) {
        // The id is the last field of an entry: the second one is read at 6 + 14 + 12 = 32.
        ids.push_back(bytes::u16(group, kHeaderSize + i * kGroupEntrySize + 12, "the icon group"));
    }
    return ids;
}
