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

std::size_t filesIn(const std::wstring& dir) {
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
    testsupport::TempDir dir{L"brand"};
    const std::wstring input = dir / L"in.exe";
    const std::wstring output = dir / L"out.exe";

    void SetUp() override { testsupport::writeFile(input, text(sample::launcher())); }

    std::u16string productName(const std::wstring& path) {
        const std::optional<std::string> file = testsupport::readFile(path);
        const PeImage image(Bytes(file->begin(), file->end()));
        const ResourceTree tree = ResourceTree::parse(image.resourceSection(), image.resourceRva());
        const auto& versions = tree.types.at(ResourceKey::number(brandids::kVersion));
        return VersionInfo::parse(versions.begin()->second.begin()->second.data)
            .text(u"ProductName");
    }
};

TEST_F(BrandCommand, writesTheOutputOrReplacesTheInputInPlace) {
    ASSERT_EQ(0, runBrandCommand({L"--name", L"Hello \u00c4", input, output}));
    EXPECT_EQ(u"Hello \u00c4", productName(output));
    ASSERT_EQ(0, runBrandCommand({input, L"--name", L"Again", input}));
    EXPECT_EQ(u"Again", productName(input));
    EXPECT_EQ(2u, filesIn(dir.path()));
}

TEST_F(BrandCommand, aRefusalLeavesNoFileBehind) {
    testsupport::writeFile(dir / L"bad.ico", "not an icon");
    const struct {
        tstring_array args;
    } cases[] = {
        {{L"--icon", dir / L"bad.ico", input, output}},
        {{L"--icon", L"", input, output}},
        {{L"--version", L"1.70000", input, output}},
        {{L"--name", L"", input, output}},
        {{L"--utf8-code-page", L"yes", input, output}},
        {{L"--bogus", input, output}},
        {{L"--name"}},
        {{input}},
        {{dir / L"missing.exe", output}},
        {{L"--name", L"X", dir / L"bad.ico", output}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, runBrandCommand(c.args));
        EXPECT_EQ(2u, filesIn(dir.path()));
    }
    // The input replaced in place keeps its bytes when branding fails.
    const std::optional<std::string> before = testsupport::readFile(input);
    EXPECT_EQ(1, runBrandCommand({L"--icon", dir / L"bad.ico", input, input}));
    EXPECT_EQ(before, testsupport::readFile(input));
}

TEST_F(BrandCommand, printsUsageOnRequest) {
    EXPECT_EQ(0, runBrandCommand({L"--help"}));
    EXPECT_NE(std::string::npos, brandUsage().find("--remove-signature"));
}

} // namespace
