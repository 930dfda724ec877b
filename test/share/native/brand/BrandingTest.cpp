/*
 * Brands launchers built in memory, parses the output with resourcesOf() and versionOf(), and
 * reads header fields at fixed offsets as well. Those offsets hold for the sample's layout: PE
 * signature at 0x40, optional header 24 bytes later, section table 240 bytes after that. Refusals
 * are compared by their whole message, so a reworded error must be changed here too. The remaining
 * tests feed small hand-made inputs to the icon, version number, manifest, checksum and resource
 * code.
 */
#include "Branding.h"
#include "Checksum.h"
#include "ErrorHandling.h"
#include "IcoFile.h"
#include "Manifest.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "SampleLauncher.h"
#include "TestSupport.h"
#include "VersionInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace brandids;

// Throws instead of returning nothing, so a missing fixture fails the test and cannot pass for an
// empty icon.
Bytes fileBytes(const tstring& path) {
    const std::optional<std::string> text = testsupport::readFile(path);
    if (!text) {
        throw std::runtime_error("cannot read a test file");
    }
    return Bytes(text->begin(), text->end());
}

Bytes sampleIco() {
    return fileBytes(
        testsupport::native(tstring(QV_TEST_SOURCE_DIR) + QV_T("/test/fixtures/brand/sample.ico")));
}

// The parser needs the section's address because data entries hold image-relative addresses, not
// offsets within the section.
ResourceTree resourcesOf(const Bytes& file) {
    const PeImage image(file);
    return ResourceTree::parse(image.resourceSection(), image.resourceRva());
}

// Returns a reference into the tree, so the tree must outlive its use; a temporary lasts until the
// end of the full expression. A missing type throws from at(), while more than one name or
// language is recorded as a failure and the first is returned.
const Resource& only(const ResourceTree& tree, std::uint16_t type) {
    const ResourceTree::Names& names = tree.types.at(ResourceKey::number(type));
    EXPECT_EQ(1u, names.size());
    EXPECT_EQ(1u, names.begin()->second.size());
    return names.begin()->second.begin()->second;
}

VersionInfo versionOf(const Bytes& file) {
    return VersionInfo::parse(only(resourcesOf(file), kVersion).data);
}

// The bytes the section headed at `header` holds in `file`.
Bytes sectionBytes(const Bytes& file, std::size_t header) {
    return bytes::slice(file, bytes::u32(file, header + 20, "test"),
                        bytes::u32(file, header + 16, "test"), "test");
}

// 0x40 + 24 + 240 is 0x148. Section headers are 40 bytes each, so the resources' header is at
// 0x170 and a third one at 0x198.
constexpr std::size_t kSectionTable = 0x40 + 24 + 240;

// An input that is branded after all yields a text that equals none of the expected refusals, so
// the comparison fails with it in view. Exceptions of another type pass through and fail the test.
std::string refusal(const Bytes& input, const BrandOptions& options) {
    try {
        brandLauncher(input, options);
    } catch (const QvError<std::runtime_error>& e) {
        return e.rawMessage();
    }
    return "(branded)";
}

// Leaves description and removeSignature alone: the description is then expected to follow the
// name.
BrandOptions everything() {
    BrandOptions o;
    o.icon = readIco(sampleIco());
    o.name = u"Hello \u65e5\u672c";
    o.vendor = u"Example Corp";
    o.copyright = u"\u00a9 Example";
    o.version = std::array<std::uint16_t, 4>{2, 3, 1, 0};
    o.exeName = u"Hello.app.exe";
    return o;
}

TEST(Branding, writesEveryGivenFieldAndKeepsTheOthers) {
    const Bytes input = sample::launcher();
    const Bytes output = brandLauncher(input, everything());
    const VersionInfo v = versionOf(output);
    EXPECT_EQ(u"Hello \u65e5\u672c", v.text(u"ProductName"));
    EXPECT_EQ(u"Hello \u65e5\u672c", v.text(u"FileDescription"));
    EXPECT_EQ(u"Example Corp", v.text(u"CompanyName"));
    EXPECT_EQ(u"\u00a9 Example", v.text(u"LegalCopyright"));
    EXPECT_EQ(u"2.3.1.0", v.text(u"FileVersion"));
    EXPECT_EQ(u"2.3.1.0", v.text(u"ProductVersion"));
    EXPECT_EQ(u"Hello.app.exe", v.text(u"OriginalFilename"));
    EXPECT_EQ(u"Hello", v.text(u"InternalName"));
    // The numeric version is stored apart from the two text fields and must agree with them.
    EXPECT_EQ((std::array<std::uint16_t, 4>{2, 3, 1, 0}), v.fileVersion());

    // Only the description follows the name; what was not given stays.
    BrandOptions describe;
    describe.description = u"Hello's tool";
    const VersionInfo again = versionOf(brandLauncher(output, describe));
    EXPECT_EQ(u"Hello's tool", again.text(u"FileDescription"));
    EXPECT_EQ(u"Hello \u65e5\u672c", again.text(u"ProductName"));
    EXPECT_EQ(u"\u00a9 Example", again.text(u"LegalCopyright"));
    EXPECT_EQ((std::array<std::uint16_t, 4>{2, 3, 1, 0}), again.fileVersion());

    BrandOptions both;
    both.name = u"N";
    both.description = u"D";
    const VersionInfo named = versionOf(brandLauncher(input, both));
    EXPECT_EQ(u"N", named.text(u"ProductName"));
    EXPECT_EQ(u"D", named.text(u"FileDescription"));
    EXPECT_EQ(u"Quorvel", named.text(u"CompanyName"));
}

TEST(Branding, replacesTheIconGroupAndEveryOldImage) {
    Bytes ico = sampleIco();
    const Bytes output = brandLauncher(sample::launcher(), everything());
    const ResourceTree tree = resourcesOf(output);
    const std::vector<IconImage> images = readIco(ico);
    const std::vector<std::uint16_t> ids = iconGroupIds(only(tree, kIconGroup).data);
    ASSERT_EQ(images.size(), ids.size());
    const ResourceTree::Names& icons = tree.types.at(ResourceKey::number(kIcon));
    // The sample comes with an icon of its own, so an old image left behind would make the counts
    // differ.
    EXPECT_EQ(images.size(), icons.size());
    for (std::size_t i = 0; i != ids.size(); ++i) {
        const auto& languages = icons.at(ResourceKey::number(ids[i]));
        EXPECT_EQ(images[i].data, languages.at(ResourceKey::number(kEnglishUs)).data);
    }
    EXPECT_EQ(iconGroup(images, ids), only(tree, kIconGroup).data);
    // The manifest was not asked for and stays byte for byte.
    EXPECT_EQ(only(sample::resources(), kManifest).data, only(tree, kManifest).data);
}

TEST(Branding, keepsEverySectionButTheResourcesAndUpdatesTheHeaders) {
    sample::Shape shape;
    shape.overlay = Bytes{'o', 'v', 'e', 'r', 'l', 'a', 'y'};
    const Bytes input = sample::launcher(shape);
    const Bytes output = brandLauncher(input, everything());
    ASSERT_GT(output.size(), input.size());
    EXPECT_EQ(sectionBytes(input, kSectionTable), sectionBytes(output, kSectionTable));
    // The relocations moved behind the grown resources, with their bytes and their directory.
    const std::size_t relocHeader = kSectionTable + 2 * 40;
    EXPECT_EQ(sectionBytes(input, relocHeader), sectionBytes(output, relocHeader));
    const std::uint32_t relocRva = bytes::u32(output, relocHeader + 12, "test");
    // Holds only if the fixture's icon makes the resources reach into a further 0x1000 page, since
    // sections start on page boundaries.
    EXPECT_GT(relocRva, bytes::u32(input, relocHeader + 12, "test"));
    const std::size_t opt = 0x40 + 24;
    // Directory 5 is the base relocation table; the directories begin 112 bytes into the optional
    // header and take 8 bytes each.
    EXPECT_EQ(relocRva, bytes::u32(output, opt + 112 + 5 * 8, "test"));
    EXPECT_EQ(relocRva + 0x1000, bytes::u32(output, opt + 56, "test")) << "SizeOfImage";
    const std::int64_t grown = static_cast<std::int64_t>(output.size()) - input.size();
    // Resources count as initialized data and nothing else grew, so the field rises by exactly the
    // file's growth.
    EXPECT_EQ(bytes::u32(input, opt + 8, "test") + grown, bytes::u32(output, opt + 8, "test"))
        << "SizeOfInitializedData";
    EXPECT_TRUE(std::equal(shape.overlay.begin(), shape.overlay.end(),
                           output.end() - static_cast<std::ptrdiff_t>(shape.overlay.size())));
    // The field itself is left out of the sum, so it can be recomputed over the finished file.
    EXPECT_EQ(peChecksum(output, sample::kCheckSumAt), PeImage(output).checksum());
}

TEST(Branding, isDeterministicAndBrandingAgainChangesNothing) {
    const Bytes input = sample::launcher();
    const Bytes once = brandLauncher(input, everything());
    EXPECT_EQ(once, brandLauncher(input, everything()));
    EXPECT_EQ(once, brandLauncher(once, everything()));
    BrandOptions nothing;
    EXPECT_EQ(once, brandLauncher(once, nothing));
}

TEST(Branding, growsResourcesThatEndTheImage) {
    sample::Shape shape;
    shape.relocationsAfterResources = false;
    const Bytes output = brandLauncher(sample::launcher(shape), everything());
    const std::size_t rsrcHeader = kSectionTable + 40;
    // Rounds the size in memory up to whole pages: 0x1234 would give 0x2000, and an image size of
    // 0x2000 + 0x2000 = 0x4000.
    const std::uint32_t extent = static_cast<std::uint32_t>(
        bytes::alignUp(bytes::u32(output, rsrcHeader + 8, "test"), 0x1000));
    EXPECT_EQ(sample::kResourceRva + extent, bytes::u32(output, 0x40 + 24 + 56, "test"));
    EXPECT_EQ(u"Example Corp", versionOf(output).text(u"CompanyName"));
}

TEST(Branding, removesASignatureOnlyWhenAsked) {
    sample::Shape shape;
    shape.overlay = Bytes(8, 'o');
    shape.certificate = Bytes(24, 's');
    const Bytes signedInput = sample::launcher(shape);
    BrandOptions options;
    options.name = u"Hello";
    EXPECT_EQ("it is signed, and the output would not be: give --remove-signature, then sign the "
              "output",
              refusal(signedInput, options));
    options.removeSignature = true;
    const Bytes output = brandLauncher(signedInput, options);
    const PeImage image(output);
    EXPECT_FALSE(image.isSigned());
    // Directory 4 is the certificate table; offset 0 means there is none.
    EXPECT_EQ(0u, bytes::u32(output, 0x40 + 24 + 112 + 4 * 8, "test"));
    // The certificate stood behind the overlay and is cut off; the overlay now ends the file.
    EXPECT_TRUE(std::equal(shape.overlay.begin(), shape.overlay.end(), output.end() - 8));
}

TEST(Branding, refusesWhatItCannotBrandSafely) {
    const Bytes good = sample::launcher();
    BrandOptions name;
    name.name = u"Hello";
    sample::Shape other;
    other.exportName = "somethingElse";
    sample::Shape dataAfter;
    dataAfter.dataAfterResources = true;
    // The headers take 0x400 bytes and the first section's data runs to 0x600, so this cut falls
    // inside that data.
    Bytes truncated(good.begin(), good.begin() + 0x500);
    Bytes badPe = good;
    bytes::putU32(badPe, 0x40, 0x4551);
    Bytes pe32 = good;
    // 0x10b marks a 32-bit optional header, 0x20b a 64-bit one.
    bytes::putU16(pe32, 0x40 + 24, 0x10b);

    struct Case {
        const char* what;
        Bytes input;
        std::string refusal;
    } cases[] = {
        {"empty", {}, "truncated or malformed: the DOS header lies beyond the end"},
        {"no PE", badPe, "not a Windows executable (no PE signature)"},
        {"32-bit", pe32, "not a 64-bit Windows executable (no PE32+ optional header)"},
        {"truncated", truncated, "truncated or malformed: a section's data lies beyond the end"},
        {"another program", sample::launcher(other),
         "not a Quorvel launcher: it does not export jvmLauncherGetAPI"},
        {"data after resources", sample::launcher(dataAfter),
         "a section other than the base relocations follows the resources"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.refusal, refusal(c.input, name)) << c.what;
    }
}

// Writes the 6-byte header and a single 16-byte entry whatever count says, so a sound image starts
// at offset 22. The size and offset are taken as given, which lets a test make them disagree with
// the image.
Bytes icoWith(std::uint16_t count, std::uint32_t size, std::uint32_t offset, const Bytes& image) {
    Bytes ico;
    for (const std::uint16_t field : {std::uint16_t{0}, std::uint16_t{1}, count}) {
        bytes::appendU16(ico, field);
    }
    ico.insert(ico.end(), {16, 16, 0, 0, 1, 0, 32, 0});
    bytes::appendU32(ico, size);
    bytes::appendU32(ico, offset);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

TEST(IcoFile, refusesMalformedIcons) {
    Bytes bmp(48, 0);
    bmp[0] = 40;
    // The signature and the start of the first chunk, 16 bytes in all, with the chunk's content
    // missing.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    Bytes jpeg(48, 0xff);
    // The usual file is 22 + 48 = 70 bytes. Five entries would need 6 + 5 * 16 = 86, a size of 49
    // ends at 71, and offset 6 points into the directory. The truncated images lie inside the
    // file, so it is their own header that is too short.
    struct Case {
        const char* what;
        Bytes ico;
        std::string refusal;
    } cases[] = {
        {"no header", Bytes{0, 0, 2, 0, 1, 0}, "malformed icon file: no icon header"},
        {"no images", icoWith(0, 0, 0, {}), "malformed icon file: it holds no images"},
        {"count beyond the file", icoWith(5, 48, 22, bmp),
         "malformed icon file: its directory lists 5 images beyond the file's end"},
        {"image past the end", icoWith(1, 49, 22, bmp),
         "malformed icon file: image 1's size or offset lies outside the file"},
        {"offset into the directory", icoWith(1, 48, 6, bmp),
         "malformed icon file: image 1's size or offset lies outside the file"},
        {"empty image", icoWith(1, 0, 22, bmp),
         "malformed icon file: image 1's size or offset lies outside the file"},
        {"neither PNG nor BMP", icoWith(1, 48, 22, jpeg),
         "malformed icon file: image 1 is neither PNG nor BMP"},
        {"truncated PNG", icoWith(1, 16, 22, png),
         "malformed icon file: image 1 is a truncated PNG"},
        {"truncated BMP", icoWith(1, 20, 22, Bytes(bmp.begin(), bmp.begin() + 20)),
         "malformed icon file: image 1 is a truncated BMP"},
    };
    for (const Case& c : cases) {
        try {
            readIco(c.ico);
            ADD_FAILURE() << c.what << " was read";
        } catch (const QvError<std::runtime_error>& e) {
            EXPECT_EQ(c.refusal, e.rawMessage()) << c.what;
        }
    }
}

TEST(Branding, readsVersionsAsTheBuildDoes) {
    const struct {
        const char16_t* text;
        std::array<std::uint16_t, 4> version;
    } valid[] = {{u"2", {2, 0, 0, 0}},
                 {u"1.2.3", {1, 2, 3, 0}},
                 {u"65535.0.0.65535", {65535, 0, 0, 65535}},
                 {u"007.1", {7, 1, 0, 0}}};
    for (const auto& v : valid) {
        EXPECT_EQ(v.version, parseVersion(v.text));
    }
    // 65536 is one above a part's range, and 99999999999 does not fit 32 bits either.
    for (const char16_t* invalid : {u"", u"1.", u".1", u"1..2", u"1.2.3.4.5", u"65536",
                                    u"1.99999999999", u"1.2a", u"-1", u"1,2"}) {
        EXPECT_THROW(parseVersion(invalid), std::runtime_error);
    }
}

// The launcher's build writes its manifest from one template, with the code page line or without.
TEST(Manifest, addsAndRemovesTheLineTheUtf8BuildWrites) {
    const std::optional<std::string> read = testsupport::readFile(testsupport::native(
        tstring(QV_TEST_SOURCE_DIR) +
        QV_T("/src/windows/native/applauncher/resources/launcher.manifest.in")));
    ASSERT_TRUE(read);
    const std::string marker = "@QV_MANIFEST_CODE_PAGE@";
    std::string ansi = *read;
    std::string utf8 = *read;
    // If the template loses the marker, find() gives npos and replace() throws, so the test cannot
    // pass on two equal texts.
    ansi.replace(ansi.find(marker), marker.size(), "");
    // The inserted text is a whole line, indent and line break included, so removal must take both
    // along.
    utf8.replace(utf8.find(marker), marker.size(),
                 "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                 "WindowsSettings\">UTF-8</activeCodePage>\n");
    EXPECT_EQ(utf8, withUtf8CodePage(ansi, true));
    EXPECT_EQ(utf8, withUtf8CodePage(utf8, true));
    EXPECT_EQ(ansi, withUtf8CodePage(utf8, false));
    EXPECT_EQ(ansi, withUtf8CodePage(ansi, false));
    EXPECT_EQ("<a>x</a>", withUtf8CodePage("<a><activeCodePage/>x</a>", false));
    EXPECT_THROW(withUtf8CodePage("<assembly/>", true), std::runtime_error);
}

TEST(Checksum, foldsCarriesLeavesOutItsFieldAndAddsTheLength) {
    // Little-endian words, the odd last byte as a word of its own: 1 + 2 + 3 = 6, plus the length
    // 5. Offset 100 lies past the end, so nothing is left out.
    EXPECT_EQ(6u + 5u, peChecksum(Bytes{1, 0, 2, 0, 3}, 100));
    // 0xffff + 2 = 0x10001; the carry is added back in and gives 2, plus the length 4.
    EXPECT_EQ(2u + 4u, peChecksum(Bytes{0xff, 0xff, 0x02, 0x00}, 100));
    // The four bytes from offset 2 are the checksum field and are skipped, which leaves 1 plus the
    // length 8.
    EXPECT_EQ(1u + 8u, peChecksum(Bytes{1, 0, 0xff, 0xff, 0xff, 0xff, 0, 0}, 2));
}

} // namespace

namespace {

TEST(ResourceTree, refusesDataEntriesThatShareTheSectionsBytes) {
    ResourceTree tree;
    auto& languages = tree.types[ResourceKey::number(10)][ResourceKey::number(1)];
    languages[ResourceKey::number(1033)] = Resource{Bytes(64, 'a'), 0};
    languages[ResourceKey::number(1031)] = Resource{Bytes(64, 'b'), 0};
    const std::uint32_t rva = 0x3000;
    Bytes section = tree.layOut(rva);
    EXPECT_EQ(tree.types, ResourceTree::parse(section, rva).types);
    // Three tables (24, 24 and 32 bytes), then the two data entries: both made to cover the
    // whole section.
    for (const std::size_t entry : {80u, 96u}) {
        // An entry starts with an address and a size. Covering the whole section keeps both
        // entries within bounds, so only their overlap is wrong.
        bytes::putU32(section, entry, rva);
        bytes::putU32(section, entry + 4, static_cast<std::uint32_t>(section.size()));
    }
    try {
        ResourceTree::parse(section, rva);
        ADD_FAILURE() << "read";
    } catch (const QvError<std::runtime_error>& e) {
        EXPECT_STREQ("malformed resource section: its resources' data overlaps", e.rawMessage());
    }
}

} // namespace
