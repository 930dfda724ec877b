/*
 * Runs the brand command in process on a synthetic launcher in a temporary folder, then reads the
 * results back through the PE, resource and version parsers. The checks cover the command's return
 * value, the product name in the output and the number of files in the folder, which reveals a
 * leftover temporary. The interruption test needs a process that dies halfway, so it starts a
 * helper program instead of calling the command.
 */
#include "BrandCommand.h"
#include "Branding.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "SampleLauncher.h"
#include "TestSupport.h"
#include "VersionInfo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>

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

// The paths are built from dir, so dir must stay declared before them. SetUp() writes only the
// input; out.exe exists once a test or a command creates it.
class BrandCommand : public testing::Test {
protected:
    testsupport::TempDir dir{QV_T("brand")};
    const tstring input = dir / QV_T("in.exe");
    const tstring output = dir / QV_T("out.exe");

    void SetUp() override { testsupport::writeFile(input, text(sample::launcher())); }

    // Takes the first name and the first language of the version resource, which is enough for a
    // sample that holds one of each. The file must exist and hold a version block.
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
    // Input and output are the same path here, and the option stands between them.
    ASSERT_EQ(0, runBrandCommand({input, QV_T("--name"), QV_T("Again"), input}));
    EXPECT_EQ(u"Again", productName(input));
    EXPECT_EQ(2u, filesIn(dir.path()));
}

TEST_F(BrandCommand, aRefusalLeavesNoFileBehind) {
    testsupport::writeFile(dir / QV_T("bad.ico"), "not an icon");
    // The rows fail for different reasons: 1.70000 has a part above 65535, a lone path has no
    // output, and the last row names an input that is no executable.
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
        // in.exe and bad.ico; an output or a leftover temporary would make it three.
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

// "--help" asks for the usage only where it stands as an option; as an option's value it is the
// value, and the output is branded with it.
TEST_F(BrandCommand, anOptionsValueIsAValue) {
    const struct {
        tstring_array args;
        const char16_t* name; // null: the usage, and no output
    } cases[] = {
        {{QV_T("--name"), QV_T("--help"), input, output}, u"--help"},
        {{QV_T("--copyright"), QV_T("--help"), QV_T("--name"), QV_T("N"), input, output}, u"N"},
        {{QV_T("--help")}, nullptr},
        {{input, QV_T("--help"), output}, nullptr},
        {{QV_T("--name"), QV_T("N"), QV_T("--help"), input, output}, nullptr},
    };
    for (const auto& c : cases) {
        // A file found after the call then comes from this row and not from an earlier one.
        // Removing a missing file is no error.
        std::filesystem::remove(std::filesystem::u8path(tstrings::toUtf8(output)));
        EXPECT_EQ(0, runBrandCommand(c.args));
        if (c.name == nullptr) {
            EXPECT_FALSE(testsupport::readFile(output));
        } else {
            EXPECT_EQ(c.name, productName(output));
        }
    }
}

// Ended between writing and renaming, by a signal or (Windows) in any way, the tool leaves no
// temporary, and the output keeps its bytes.
TEST_F(BrandCommand, anInterruptedWriteLeavesNoTemporary) {
    const tstring helper = tstring(QV_TEST_BINARY_DIR) +
                           testsupport::native(QV_T("/tests/qv-brand-interrupt")) +
                           testsupport::exeSuffix;
    // Death by a signal is expected as 128 plus its number, so SIGTERM (15) gives 143. With
    // "return" the helper ends normally with the replacement unfinished.
    const struct {
        const tchar* how;
        std::uint32_t exitCode;
    } cases[] = {
#ifdef _WIN32
        {QV_T("terminate"), 3},
        {QV_T("ctrl-c"), 0xC000013A},
#else
        {QV_T("SIGTERM"), 128 + SIGTERM},
        {QV_T("SIGINT"), 128 + SIGINT},
        {QV_T("SIGHUP"), 128 + SIGHUP},
#endif
        {QV_T("return"), 0},
    };
    testsupport::writeFile(output, "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.how));
        const testsupport::ProcessResult result = testsupport::runProgram(helper, {output, c.how});
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        // The helper prints the path and a line break, which is \r\n on Windows.
        const std::string temporary = result.out.substr(0, result.out.find_first_of("\r\n"));
        // Without this, empty output would pass the next check as well.
        EXPECT_NE(std::string::npos, temporary.find("qvb")) << result.out;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(temporary)));
        EXPECT_EQ(std::optional<std::string>("old"), testsupport::readFile(output));
        EXPECT_EQ(2u, filesIn(dir.path()));
    }
}

} // namespace
