#include "BrandCommand.h"
#include "Branding.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "SampleLauncher.h"
#include "TestSupport.h"
#include "VersionInfo.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

std::size_t filesIn(const tstring& dir) {
    std::size_t count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(tstrings::toUtf8(dir)))) {
        (void)entry;
        ++count;
    }
    return count;
}

class BrandCommand : public testing::Test {
protected:
    testsupport::TempDir dir{QV_T("brand")};
    const tstring input = dir / QV_T("in.exe");
    const tstring output = dir / QV_T("out.exe");

    void SetUp() override { testsupport::writeFile(input, text(sample::launcher())); }

    std::u16string productName(const tstring& path) {
        const std::optional<std::string> file = testsupport::readFile(path);
        const PeImage image(Bytes(file->begin(), file->end()));
        const ResourceTree tree = ResourceTree::parse(image.resourceSection(), image.resourceRva());
        const auto& versions = tree.types.at(ResourceKey::number(brandids::kVersion));
        return VersionInfo::parse(versions.begin()->second.begin()->second.data)
            .text(u"ProductName");
    }
};

TEST_F(BrandCommand, writesTheOutputOrReplacesTheInputInPlace) {
    ASSERT_EQ(0, runBrandCommand({QV_T("--name"), QV_T("Hello \u00c4"), input, output}));
    EXPECT_EQ(u"Hello \u00c4", productName(output));
    ASSERT_EQ(0, runBrandCommand({input, QV_T("--name"), QV_T("Again"), input}));
    EXPECT_EQ(u"Again", productName(input));
    EXPECT_EQ(2u, filesIn(dir.path()));
}

TEST_F(BrandCommand, aRefusalLeavesNoFileBehind) {
    testsupport::writeFile(dir / QV_T("bad.ico"), "not an icon");
    const struct {
        tstring_array args;
    } cases[] = {
        {{QV_T("--icon"), dir / QV_T("bad.ico"), input, output}},
        {{QV_T("--icon"), QV_T(""), input, output}},
        {{QV_T("--version"), QV_T("1.70000"), input, output}},
        {{QV_T("--name"), QV_T(""), input, output}},
        {{QV_T("--utf8-code-page"), QV_T("yes"), input, output}},
        {{QV_T("--bogus"), input, output}},
        {{QV_T("--name")}},
        {{input}},
        {{dir / QV_T("missing.exe"), output}},
        {{QV_T("--name"), QV_T("X"), dir / QV_T("bad.ico"), output}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, runBrandCommand(c.args));
        EXPECT_EQ(2u, filesIn(dir.path()));
    }
    // The input replaced in place keeps its bytes when branding fails.
    const std::optional<std::string> before = testsupport::readFile(input);
    EXPECT_EQ(1, runBrandCommand({QV_T("--icon"), dir / QV_T("bad.ico"), input, input}));
    EXPECT_EQ(before, testsupport::readFile(input));
}

TEST_F(BrandCommand, printsUsageOnRequest) {
    EXPECT_EQ(0, runBrandCommand({QV_T("--help")}));
    EXPECT_NE(std::string::npos, brandUsage().find("--remove-signature"));
}

} // namespace
