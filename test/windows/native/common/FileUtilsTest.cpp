/*
 * Checks the textual path functions by running tables of inputs against expected strings. The
 * one-argument functions share a helper that takes the function as a pointer, while joining has
 * its own table because it needs two inputs. The cases are plain strings, and no test here creates
 * a file or changes process state. Both slash kinds appear in the inputs.
 */
#include "FileUtils.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const wchar_t* path;
    const wchar_t* expected;
};

// The cases share one assertion, so the input is added to the failure message; without it a
// failure would not show which row broke.
void expectEach(tstring (*operation)(const tstring&), std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, operation(c.path))
            << "input: " << testing::PrintToString(tstring(c.path));
    }
}

} // namespace

// The result is what follows the last separator of either kind, so a path ending in a separator
// has an empty base name.
TEST(FileUtilsTest, Basename) {
    expectEach(FileUtils::basename, {
                                        {L"D:\\a\\b.exe", L"b.exe"},
                                        {L"D:/a/b", L"b"},
                                        {L"D:\\a/b\\c", L"c"},
                                        {L"D:\\a\\", L""},
                                        {L"b.exe", L"b.exe"},
                                        {L"", L""},
                                    });
}

TEST(FileUtilsTest, Dirname) {
    expectEach(FileUtils::dirname, {
                                       {L"D:\\a\\b", L"D:\\a"},
                                       {L"D:\\a\\b\\", L"D:\\a\\b"},
                                       {L"D:\\a\\\\b", L"D:\\a"},
                                       {L"D:\\a/\\/b", L"D:\\a"},
                                       {L"D:\\a\\b\\.", L"D:\\a"},
                                       {L"D:/a/b/.", L"D:/a"},
                                       {L"D:\\a\\b.", L"D:\\a"},
                                       {L"D:\\x", L"D:"},
                                       {L"D:\\", L"D:"},
                                       {L"x", L""},
                                       {L"\\x", L""},
                                       {L"\\\\x", L""},
                                       {L"\\.", L""},
                                       {L"", L""},
                                   });
}

// Only the last dot after the last separator starts an extension. My.App.exe therefore loses just
// .exe, and the dot in D:\my.dir\app belongs to a folder and stays.
TEST(FileUtilsTest, StripExtension) {
    expectEach(FileUtils::stripExtension, {
                                              {L"Foo.exe", L"Foo"},
                                              {L"My.App.exe", L"My.App"},
                                              {L"Foo", L"Foo"},
                                              {L"Foo.", L"Foo"},
                                              {L".cfg", L""},
                                              {L"D:\\my.dir\\app", L"D:\\my.dir\\app"},
                                              {L"D:/my.dir/app", L"D:/my.dir/app"},
                                              {L"D:\\my.dir\\app.cfg", L"D:\\my.dir\\app"},
                                          });
}

// A path made of separators alone becomes empty, so a caller cannot tell a root from an empty path
// afterwards.
TEST(FileUtilsTest, TrimTrailingSeparators) {
    expectEach(FileUtils::trimTrailingSeparators, {
                                                      {L"D:\\a\\/\\", L"D:\\a"},
                                                      {L"\\\\", L""},
                                                      {L"D:\\a", L"D:\\a"},
                                                      {L"", L""},
                                                  });
}

// The first part loses its trailing separators and the second at most one leading separator, then
// a backslash goes between them. That is why D:\a with two backslashes before b still has two in
// the result. If either part is empty, the other comes back unchanged, including its separators.
TEST(FileUtilsTest, JoinPath) {
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\a", L"b", L"D:\\a\\b"},
        {L"D:\\a\\\\", L"b", L"D:\\a\\b"},
        {L"D:\\a", L"\\b", L"D:\\a\\b"},
        {L"D:\\a", L"/b", L"D:\\a\\b"},
        {L"D:\\a", L"\\\\b", L"D:\\a\\\\b"},
        {L"D:/a/", L"b/c", L"D:/a\\b/c"},
        {L"D:", L"b", L"D:\\b"},
        {L"\\", L"b", L"\\b"},
        {L"", L"b", L"b"},
        {L"", L"\\b", L"\\b"},
        {L"D:\\a\\", L"", L"D:\\a\\"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::joinPath(c.first, c.second))
            << testing::PrintToString(tstring(c.first)) << " + "
            << testing::PrintToString(tstring(c.second));
    }
}

TEST(FileUtilsTest, PathBuilderJoinsItsPartsInOrder) {
    EXPECT_EQ(L"", tstring(FileUtils::PathBuilder()));
    EXPECT_EQ(L"bin\\", tstring(FileUtils::PathBuilder() << L"bin\\"));
    EXPECT_EQ(L"D:\\Img\\runtime\\bin\\jli.dll",
              tstring(FileUtils::PathBuilder() << L"D:\\Img" << L"runtime" << L"bin\\jli.dll"));
    EXPECT_EQ(L';', FileUtils::pathListSeparator);
}
