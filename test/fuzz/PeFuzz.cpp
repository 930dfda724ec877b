// The PE reader and writer on any bytes: every input is refused with a message or branded into an
// image the reader accepts again, whose resources read back as asked, whose checksum is the
// system's, and which branding again leaves as it is. The first byte selects the options.
#include "Branding.h"
#include "Checksum.h"
#include "ErrorHandling.h"
#include "FuzzSupport.h"
#include "IcoFile.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "SampleLauncher.h"
#include "VersionInfo.h"

#include <cstddef>
#include <cstdint>

// Each input gives one selector byte, and the rest is branded as a launcher with the options it
// selects. A refusal ends the run there; otherwise the output is parsed again and compared with
// those options. Parsing and the second branding stand outside the try block, so an output that is
// then refused ends the run as a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    return 0;
}

namespace {

// Each bit switches one option independently: selector 3 sets the icon and the name and leaves the
// version and code page unset.
BrandOptions optionsFor(std::uint8_t selector) {
    BrandOptions options;
    if (selector & 1) {
        options.icon = readIco(sample::tinyIco());
    }
    if (selector & 2) {
        options.name = u"Fuzz \u00e9";
    }
    if (selector & 4) {
        options.version = std::array<std::uint16_t, 4>{1, 2, 3, 4};
    }
    // Bit 16 counts only together with bit 8: 8 asks for false, 24 for true, and 16 alone leaves
    // the option unset.
    if (selector & 8) {
        options.utf8CodePage = (selector & 16) != 0;
    }
    options.removeSignature = (selector & 32) != 0;
    return options;
}

// Throws when the tree lacks the type. The reference points into the tree, which must outlive it.
const Resource& first(const ResourceTree& tree, std::uint16_t type) {
    const auto& names = tree.types.at(ResourceKey::number(type));
    return names.begin()->second.begin()->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    // Without a first byte there is no selector to read.
    if (size == 0) {
        return 0;
    }
    const BrandOptions options = optionsFor(data[0]);
    const Bytes input(data + 1, data + size);
    Bytes output;
    try {
        output = brandLauncher(input, options);
    } catch (const QvError<std::runtime_error>& e) {
        require(*e.rawMessage() != '\0', "a refusal says why");
        return 0;
    }
    const PeImage image(output);
    require(!image.isSigned(), "the output carries no signature");
    // The field at 0x3c gives the PE header's offset; 4 signature bytes and the 20-byte file
    // header precede the optional header, whose checksum is at 64. A header at 128 puts it at 216.
    const std::size_t checksumAt = bytes::u32(output, 0x3c, "fuzz") + 24 + 64;
    require(image.checksum() == peChecksum(output, checksumAt), "the checksum is the system's");
    const ResourceTree tree = ResourceTree::parse(image.resourceSection(), image.resourceRva());
    if (options.name) {
        const VersionInfo version = VersionInfo::parse(first(tree, brandids::kVersion).data);
        require(version.text(u"ProductName") == *options.name, "the name reads back");
        require(version.text(u"FileDescription") == *options.name, "the description follows");
    }
    if (options.version) {
        const VersionInfo version = VersionInfo::parse(first(tree, brandids::kVersion).data);
        require(version.fileVersion() == *options.version, "the version reads back");
    }
    if (options.icon) {
        const Bytes& group = first(tree, brandids::kIconGroup).data;
        require(group == iconGroup(*options.icon, iconGroupIds(group)),
                "the icon group reads back");
    }
    // Tests whether the option is set, not its value, so a request for false is checked too.
    if (options.utf8CodePage) {
        const Bytes& manifest = first(tree, brandids::kManifest).data;
        const bool has = std::string(manifest.begin(), manifest.end()).find("<activeCodePage") !=
                         std::string::npos;
        require(has == *options.utf8CodePage, "the code page is as asked");
    }
    require(brandLauncher(output, options) == output, "branding again changes nothing");
    return 0;
}
