/*
 * Changes the icon, version data and manifest of a launcher held in memory and returns the result
 * as a new image. brandLauncher() parses the resource section into a tree, lets one function per
 * kind of resource edit that tree, and lays it out again for the same address. Each edit works on
 * the first entry of its type and keeps that entry's name and language; the icon and version edits
 * fall back to name 1 and English when there is none.
 */
#include "Branding.h"

#include "ErrorHandling.h"
#include "IcoFile.h"
#include "Manifest.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "VersionInfo.h"

#include <set>

namespace {

using namespace brandids;

// The launcher's table of functions, exported for the runtime's bridge.
const char* const kLauncherExport = "jvmLauncherGetAPI";

// The language of the first of these resources, or English (United States) when there are none.
ResourceKey languageOf(const ResourceTree::Names& names) {
    if (names.empty() || names.begin()->second.empty()) {
        return ResourceKey::number(kEnglishUs);
    }
    return names.begin()->second.begin()->first;
}

void replaceIcon(ResourceTree& tree, const std::vector<IconImage>& images) {
    ResourceTree::Names& groups = tree.types[ResourceKey::number(kIconGroup)];
    ResourceTree::Names& icons = tree.types[ResourceKey::number(kIcon)];
    // Must be read before the old group is erased below, or the new icon would lose its language.
    const ResourceKey language = languageOf(groups);
    ResourceKey groupName = ResourceKey::number(1);
    if (!groups.empty()) {
        groupName = groups.begin()->first;
        // The images of the old group go in all its languages, which also frees their IDs for the
        // new ones. Images that the group does not list stay.
        for (const auto& old : groups.begin()->second) {
            for (const std::uint16_t id : iconGroupIds(old.second.data)) {
                icons.erase(ResourceKey::number(id));
            }
        }
        groups.erase(groups.begin());
    }
    std::vector<std::uint16_t> ids;
    // Takes the lowest free IDs: with 1 and 3 still in use, three images get 2, 4 and 5. The
    // counter is wider than an ID so that it can pass 0xffff and end in the refusal instead of
    // wrapping to 0.
    for (std::uint32_t id = 1; ids.size() != images.size(); ++id) {
        if (id > 0xffff) {
            throw makeError("no resource IDs are left for the icon's images", QV_SOURCE_POS);
        }
        if (icons.count(ResourceKey::number(static_cast<std::uint16_t>(id))) == 0) {
            ids.push_back(static_cast<std::uint16_t>(id));
        }
    }
    for (std::size_t i = 0; i != images.size(); ++i) {
        icons[ResourceKey::number(ids[i])][language] = Resource{images[i].data, 0};
    }
    groups[groupName][language] = Resource{iconGroup(images, ids), 0};
}

// "app.v2.exe" gives "app"; a name without a dot stays whole, since find() then returns npos.
std::u16string internalNameOf(const std::u16string& exeName) {
    // As CMake's NAME_WE: the name up to its first dot.
    return exeName.substr(0, exeName.find(u'.'));
}

void editVersion(VersionInfo& info, const BrandOptions& options) {
    if (options.version) {
        info.setVersion(*options.version);
        info.setText(u"FileVersion", versionText(*options.version));
        info.setText(u"ProductVersion", versionText(*options.version));
    }
    if (options.name) {
        info.setText(u"ProductName", *options.name);
        info.setText(u"FileDescription", options.description.value_or(*options.name));
    } else if (options.description) {
        info.setText(u"FileDescription", *options.description);
    }
    if (options.vendor) {
        info.setText(u"CompanyName", *options.vendor);
    }
    if (options.copyright) {
        info.setText(u"LegalCopyright", *options.copyright);
    }
    if (options.exeName) {
        info.setText(u"OriginalFilename", *options.exeName);
        info.setText(u"InternalName", internalNameOf(*options.exeName));
    }
}

bool changesVersion(const BrandOptions& o) {
    return o.version || o.name || o.description || o.vendor || o.copyright || o.exeName;
}

void replaceVersion(ResourceTree& tree, const BrandOptions& options) {
    ResourceTree::Names& versions = tree.types[ResourceKey::number(kVersion)];
    const ResourceKey language = languageOf(versions);
    ResourceKey name = ResourceKey::number(1);
    // Stays in use when the launcher has no version resource; otherwise the parsed one takes its
    // place, so that texts not given keep their values.
    VersionInfo info = VersionInfo::defaults();
    if (!versions.empty() && !versions.begin()->second.empty()) {
        name = versions.begin()->first;
        info = VersionInfo::parse(versions.begin()->second.begin()->second.data);
        versions.begin()->second.erase(versions.begin()->second.begin());
    }
    editVersion(info, options);
    versions[name][language] = Resource{info.layOut(), 0};
}

void editManifest(ResourceTree& tree, bool utf8) {
    ResourceTree::Names& manifests = tree.types[ResourceKey::number(kManifest)];
    if (manifests.empty() || manifests.begin()->second.empty()) {
        throw makeError("it has no manifest to take the code page", QV_SOURCE_POS);
    }
    // A reference into the tree: the new text is stored under the manifest's existing name and
    // language.
    Resource& manifest = manifests.begin()->second.begin()->second;
    const std::string text =
        withUtf8CodePage(std::string(manifest.data.begin(), manifest.data.end()), utf8);
    manifest.data.assign(text.begin(), text.end());
}

} // namespace

Bytes brandLauncher(const Bytes& launcher, const BrandOptions& options) {
    const PeImage image(launcher);
    if (!image.exportsName(kLauncherExport)) {
        throw makeError(std::string("not a Quorvel launcher: it does not export ") +
                            kLauncherExport,
                        QV_SOURCE_POS);
    }
    // Resource data entries hold addresses relative to the image, not to the section, so both
    // parsing and layout need the section's RVA.
    ResourceTree tree = ResourceTree::parse(image.resourceSection(), image.resourceRva());
    if (options.icon) {
        replaceIcon(tree, *options.icon);
    }
    if (changesVersion(options)) {
        replaceVersion(tree, options);
    }
    if (options.utf8CodePage) {
        editManifest(tree, *options.utf8CodePage);
    }
    return image.withResources(tree.layOut(image.resourceRva()), options.removeSignature);
}

std::array<std::uint16_t, 4> parseVersion(const std::u16string& text) {
    std::array<std::uint16_t, 4> version{};
    std::size_t part = 0;
    std::uint32_t value = 0;
    bool digits = false;
    // Returns the error for the caller to throw. Characters beyond ASCII show as '?' in the
    // message.
    const auto refuse = [&text](const SourcePosition& pos) {
        std::string ascii;
        for (const char16_t c : text) {
            ascii += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return makeError("version '" + ascii + "' is not 1 to 4 numbers 0-65535 separated by dots",
                         pos);
    };
    for (const char16_t c : text) {
        // A dot needs a digit before it and at most three are taken, so "1..2" and a fifth number
        // end in the refusal. The limit is checked at each digit, which keeps value far from
        // overflowing: "65536" fails at its last 6.
        if (c == u'.' && digits && part < 3) {
            version[part++] = static_cast<std::uint16_t>(value);
            value = 0;
            digits = false;
        } else if (c >= u'0' && c <= u'9' && (value = value * 10 + (c - u'0')) <= 0xffff) {
            digits = true;
        } else {
            throw refuse(QV_SOURCE_POS);
        }
    }
    // Refuses an empty text and one that ends in a dot, such as "1.".
    if (!digits) {
        throw refuse(QV_SOURCE_POS);
    }
    version[part] = static_cast<std::uint16_t>(value);
    return version;
}

std::u16string versionText(const std::array<std::uint16_t, 4>& version) {
    std::u16string text;
    for (std::size_t i = 0; i != version.size(); ++i) {
        if (i != 0) {
            text += u'.';
        }
        for (const char c : std::to_string(version[i])) {
            text += static_cast<char16_t>(c);
        }
    }
    return text;
}
