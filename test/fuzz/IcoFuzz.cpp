// The .ico reader on any bytes: it refuses with a message or gives images that lie in the file as
// its directory says, and a launcher branded with them carries exactly those images, listed by
// its icon group.
#include "Branding.h"
#include "ErrorHandling.h"
#include "FuzzSupport.h"
#include "IcoFile.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "SampleLauncher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Mutes the log once, then takes each input as an icon file. What the reader accepts is branded
// into a sample launcher, and the result is parsed back so its icon resources can be compared with
// the input. Only the reader may refuse: an exception from a later step is not caught and ends the
// run as a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    static const Bytes launcher = sample::launcher();
    const Bytes file(data, data + size);
    std::vector<IconImage> images;
    try {
        images = readIco(file);
    } catch (const QvError<std::runtime_error>& e) {
        require(*e.rawMessage() != '\0', "a refusal says why");
        return 0;
    }
    require(!images.empty(), "an accepted icon has images");
    for (std::size_t i = 0; i != images.size(); ++i) {
        // The directory follows a 6-byte header in 16-byte entries, with the image offset at byte
        // 12 of each: entry 1 starts at 22 and its offset field at 34.
        const std::size_t at = 6 + i * 16;
        const std::uint32_t offset = bytes::u32(file, at + 12, "fuzz");
        require(images[i].data == bytes::slice(file, offset, images[i].data.size(), "fuzz"),
                "an image is the bytes its directory entry points at");
    }
    BrandOptions options;
    options.icon = images;
    const Bytes branded = brandLauncher(launcher, options);
    const PeImage image(branded);
    const ResourceTree tree = ResourceTree::parse(image.resourceSection(), image.resourceRva());
    const auto& group = tree.types.at(ResourceKey::number(brandids::kIconGroup));
    require(group.size() == 1, "one icon group");
    const Bytes& groupData = group.begin()->second.begin()->second.data;
    const std::vector<std::uint16_t> ids = iconGroupIds(groupData);
    // The ids are taken from the group itself, so their numbering is free while all else must
    // match a group rebuilt from the images.
    require(groupData == iconGroup(images, ids), "the group lists the images");
    const auto& icons = tree.types.at(ResourceKey::number(brandids::kIcon));
    require(icons.size() == images.size(), "no image of the old icon is left");
    for (std::size_t i = 0; i != ids.size(); ++i) {
        require(icons.at(ResourceKey::number(ids[i])).begin()->second.data == images[i].data,
                "each listed image is the icon file's");
    }
    return 0;
}
