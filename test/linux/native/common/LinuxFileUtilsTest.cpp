/*
 * Checks the path rules of FileUtils on Linux, where only "/" separates. Most are pure text
 * operations run from a table of function pointers. The last test also needs the file system, as
 * it changes the current directory to see relative paths resolved against it.
 */
#include "FileUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

// A backslash is part of a Linux file name, never a separator.
TEST(LinuxFileUtilsTest, PathRules) {
    // dirname drops doubled separators and a final "/." before it cuts: "/opt/a/b/." becomes
    // "/opt/a/b", then "/opt/a". In "/opt/a\\." the last name is a backslash name ending in a dot,
    // so only "/opt" is left. stripExtension ignores a dot in a folder's name.
    const struct {
        tstring (*operation)(const tstring&);
        const char* path;
        const char* expected;
    } cases[] = {
        {FileUtils::basename, "/opt/a/b", "b"},
        {FileUtils::basename, "/opt/a\\b", "a\\b"},
        {FileUtils::basename, "/opt/a/", ""},
        {FileUtils::dirname, "/opt/a//b", "/opt/a"},
        {FileUtils::dirname, "/opt/a/b/.", "/opt/a"},
        {FileUtils::dirname, "/opt/a\\b", "/opt"},
        {FileUtils::dirname, "/opt/a\\.", "/opt"},
        {FileUtils::dirname, "x", ""},
        {FileUtils::dirname, "/bin", "/"},
        {FileUtils::dirname, "//bin", "/"},
        {FileUtils::dirname, "/bin/.", "/"},
        {FileUtils::dirname, "/", "/"},
        {FileUtils::stripExtension, "/opt/my.app/hello", "/opt/my.app/hello"},
        {FileUtils::stripExtension, "hello.cfg", "hello"},
        {FileUtils::trimTrailingSeparators, "/opt/a//", "/opt/a"},
        {FileUtils::trimTrailingSeparators, "/opt/a\\", "/opt/a\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.operation(c.path)) << testing::PrintToString(tstring(c.path));
    }
    // Exactly one separator joins the parts, whether both bring one or neither does.
    EXPECT_EQ("/opt/a/b", FileUtils::joinPath("/opt/a/", "/b"));
    EXPECT_EQ("/opt/a/\\b", FileUtils::joinPath("/opt/a", "\\b"));
    EXPECT_EQ("/opt/hello/lib/runtime/lib/libjli.so",
              tstring(FileUtils::PathBuilder("/opt/hello") << "lib/runtime"
                                                           << "lib/libjli.so"));
    EXPECT_EQ(':', FileUtils::pathListSeparator);
}

TEST(LinuxFileUtilsTest, RelativePathDoesNotStartAtTheRoot) {
    EXPECT_TRUE(FileUtils::isRelativePath("lib/runtime"));
    EXPECT_TRUE(FileUtils::isRelativePath("../jre"));
    // A leading backslash or a drive letter is an ordinary name here, so both paths are relative.
    EXPECT_TRUE(FileUtils::isRelativePath("\\jre"));
    EXPECT_TRUE(FileUtils::isRelativePath("C:/jre"));
    EXPECT_TRUE(FileUtils::isRelativePath(""));
    EXPECT_FALSE(FileUtils::isRelativePath("/opt/jre"));
}

TEST(LinuxFileUtilsTest, AbsolutePathsStandOnTheCurrentDirectory) {
    const testsupport::TempDir dir("abs");
    testsupport::writeFile(dir / "f", "");
    // With a null buffer getcwd allocates the result, which is freed at the end.
    char* const previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(dir.path(), FileUtils::toAbsolutePath(""));
    EXPECT_EQ(dir / "f", FileUtils::toAbsolutePath("f"));
    EXPECT_EQ("/abs/x", FileUtils::toAbsolutePath("/abs/x"));
    EXPECT_TRUE(FileUtils::pathExists("f"));
    EXPECT_FALSE(FileUtils::pathExists("missing"));
    // The current directory is shared by the whole process, and it has to be left before `dir` is
    // removed.
    ASSERT_EQ(0, chdir(previous));
    free(previous);
}
