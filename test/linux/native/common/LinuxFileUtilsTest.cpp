#include "FileUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

// A backslash is part of a Linux file name, never a separator.
TEST(LinuxFileUtilsTest, PathRules) {
    const struct {
        tstring (*operation)(const tstring&);
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {FileUtils::basename, L"/opt/a/b", L"b"},
        {FileUtils::basename, L"/opt/a\\b", L"a\\b"},
        {FileUtils::basename, L"/opt/a/", L""},
        {FileUtils::dirname, L"/opt/a//b", L"/opt/a"},
        {FileUtils::dirname, L"/opt/a/b/.", L"/opt/a"},
        {FileUtils::dirname, L"/opt/a\\b", L"/opt"},
        {FileUtils::dirname, L"/opt/a\\.", L"/opt"},
        {FileUtils::dirname, L"x", L""},
        {FileUtils::stripExtension, L"/opt/my.app/hello", L"/opt/my.app/hello"},
        {FileUtils::stripExtension, L"hello.cfg", L"hello"},
        {FileUtils::trimTrailingSeparators, L"/opt/a//", L"/opt/a"},
        {FileUtils::trimTrailingSeparators, L"/opt/a\\", L"/opt/a\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.operation(c.path)) << testing::PrintToString(tstring(c.path));
    }
    EXPECT_EQ(L"/opt/a/b", FileUtils::joinPath(L"/opt/a/", L"/b"));
    EXPECT_EQ(L"/opt/a/\\b", FileUtils::joinPath(L"/opt/a", L"\\b"));
    EXPECT_EQ(L"/opt/hello/lib/runtime/lib/libjli.so",
              tstring(FileUtils::PathBuilder(L"/opt/hello") << L"lib/runtime" << L"lib/libjli.so"));
    EXPECT_EQ(L':', FileUtils::pathListSeparator);
}

TEST(LinuxFileUtilsTest, RelativePathDoesNotStartAtTheRoot) {
    EXPECT_TRUE(FileUtils::isRelativePath(L"lib/runtime"));
    EXPECT_TRUE(FileUtils::isRelativePath(L"../jre"));
    EXPECT_TRUE(FileUtils::isRelativePath(L"\\jre"));
    EXPECT_TRUE(FileUtils::isRelativePath(L"C:/jre"));
    EXPECT_TRUE(FileUtils::isRelativePath(L""));
    EXPECT_FALSE(FileUtils::isRelativePath(L"/opt/jre"));
}

TEST(LinuxFileUtilsTest, AbsolutePathsStandOnTheCurrentDirectory) {
    const testsupport::TempDir dir(L"abs");
    testsupport::writeFile(dir / L"f", "");
    char* const previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(testsupport::narrow(dir.path()).c_str()));
    EXPECT_EQ(dir.path(), FileUtils::toAbsolutePath(L""));
    EXPECT_EQ(dir / L"f", FileUtils::toAbsolutePath(L"f"));
    EXPECT_EQ(L"/abs/x", FileUtils::toAbsolutePath(L"/abs/x"));
    EXPECT_TRUE(FileUtils::pathExists(L"f"));
    EXPECT_FALSE(FileUtils::pathExists(L"missing"));
    ASSERT_EQ(0, chdir(previous));
    free(previous);
}
