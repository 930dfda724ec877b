/*
 * Checks the path functions that depend on Windows: whether a path exists, how it becomes absolute
 * and whether it counts as relative. Existence is tested on real files in a temporary folder.
 * Tests of absolute paths first move the process into such a folder, because that is what relative
 * input is resolved against.
 */
#include "FileUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Switches the current directory for one scope. The setting belongs to the whole process, so the
// old one is saved before the change and restored at the end.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& dir) : old(current()) {
        if (!SetCurrentDirectoryW(dir.c_str())) {
            throw std::runtime_error("SetCurrentDirectoryW failed");
        }
    }
    ~CurrentDirectory() { SetCurrentDirectoryW(old.c_str()); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

    static std::wstring current() {
        // The first call returns the size needed including the terminating zero, the second the
        // length without it. For C:\t these are 5 and 4, so the resize cuts off the zero.
        std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
        dir.resize(GetCurrentDirectoryW(DWORD(dir.size()), &dir[0]));
        return dir;
    }

private:
    std::wstring old;
};

} // namespace

TEST(WinFileUtilsTest, PathExistsForFilesAndDirectoriesOnly) {
    testsupport::TempDir temp;
    testsupport::writeFile(temp / L"file.cfg", "x");
    EXPECT_TRUE(FileUtils::pathExists(temp / L"file.cfg"));
    EXPECT_TRUE(FileUtils::pathExists(temp.path()));
    EXPECT_TRUE(FileUtils::pathExists(temp.path() + L"\\"));
    EXPECT_FALSE(FileUtils::pathExists(temp / L"missing"));
    EXPECT_FALSE(FileUtils::pathExists(temp / L"missing\\file.cfg"));
    // A path below a regular file counts as missing, although its first part exists.
    EXPECT_FALSE(FileUtils::pathExists(temp / L"file.cfg\\below"));
    EXPECT_FALSE(FileUtils::pathExists(L""));
}

TEST(WinFileUtilsTest, AbsolutePathOfTheEmptyPathIsTheCurrentDirectory) {
    testsupport::TempDir temp;
    // Declared after temp, so it is destroyed first and the process leaves the folder before temp
    // goes; Windows cannot remove a process's current directory.
    const CurrentDirectory cwd(temp.path());
    EXPECT_EQ(temp.path(), FileUtils::toAbsolutePath(L""));
}

TEST(WinFileUtilsTest, AbsolutePathResolvesAgainstTheCurrentDirectoryWhetherOrNotItExists) {
    testsupport::TempDir temp;
    const CurrentDirectory cwd(temp.path());
    // Longer than the classic limit of 260 characters, so both the input and the result need more
    // than a fixed buffer of that size.
    const std::wstring longName(300, L'n');
    const struct {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {L"bin\\..\\app", temp / L"app"},
        {L"bin/../app/./x.cfg", temp / L"app\\x.cfg"},
        {L".", temp.path()},
        {L"D:\\Img\\bin\\..\\app", L"D:\\Img\\app"},
        {L"D:/Img/app", L"D:\\Img\\app"},
        {longName + L"\\..\\" + longName, temp / longName},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::toAbsolutePath(c.path)) << testsupport::narrow(c.path);
    }
}

TEST(WinFileUtilsTest, RelativePathHasNeitherRootNorDrive) {
    // \jre and D:jre count as not relative, even though Windows completes them from the current
    // drive or that drive's current directory.
    const struct {
        const wchar_t* path;
        bool relative;
    } cases[] = {
        {L"jre", true},
        {L"..\\jre", true},
        {L"./jre", true},
        {L"", true},
        {L"D:\\jre", false},
        {L"D:/jre", false},
        {L"\\\\server\\share\\jre", false},
        {L"\\jre", false},
        {L"/jre", false},
        {L"D:jre", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.relative, FileUtils::isRelativePath(c.path)) << testsupport::narrow(c.path);
    }
}
