#pragma once

#include "Bytes.h"

#include <cstdint>
#include <vector>

// One image of an .ico file, with the directory fields an icon group repeats.
struct IconImage {
    std::uint8_t width = 0;  // 0 stands for 256
    std::uint8_t height = 0; // 0 stands for 256
    std::uint8_t colorCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    Bytes data; // a PNG file or a BITMAPINFOHEADER and its bits
};

// The images of an .ico file; refuses a malformed one.
std::vector<IconImage> readIco(const Bytes& file);

// The RT_GROUP_ICON resource that lists `images` as the RT_ICON resources `ids`.
Bytes iconGroup(const std::vector<IconImage>& images, const std::vector<std::uint16_t>& ids);
// The RT_ICON ids an RT_GROUP_ICON resource lists.
std::vector<std::uint16_t> iconGroupIds(const Bytes& group);
