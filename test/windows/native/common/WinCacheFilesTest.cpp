/*
 * Exercises the cache file helpers against the real environment and real files in temporary
 * folders. It covers the choice of the user's cache folder, a claim file that one holder at a time
 * can own, and renaming and removing read-only archives. Results on disk are checked through the
 * stamp of a path or by reading the file back.
 */
#include "CacheFiles.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace {

TEST(WinCacheFilesTest, UserCacheDirIsAnAbsoluteLocalAppData) {
    const struct {
        std::optional<std::wstring> value;
        bool usable;
    } cases[] = {
        {L"C:\\Users\\u\\AppData\\Local", true},
        {L"c:/Users/u/AppData/Local", true},
        {L"\\\\server\\profiles\\u", true},
        {L"\\Users\\u", false},
        {L"C:Users", false},
        {L"Local", false},
        {L"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        const testsupport::ScopedEnv local(L"LOCALAPPDATA", c.value);
        if (c.usable) {
            EXPECT_EQ(CacheFiles::userCacheDir(), *c.value);
        } else {
            EXPECT_THROW(CacheFiles::userCacheDir(), QvErrorBase) << c.value.value_or(L"unset");
        }
    }
}

TEST(WinCacheFilesTest, AClaimIsHeldUntilItsHolderLetsGo) {
    const testsupport::TempDir dir(L"claim");
    const std::wstring path = dir / L"a.claim";
    auto held = CacheFiles::Claim::create(path, "inputs");
    // While the claim is held, a second create throws, whereas take reports the conflict with a
    // null pointer.
    EXPECT_THROW(CacheFiles::Claim::create(path, "two"), QvErrorBase);
    EXPECT_EQ(CacheFiles::Claim::take(path), nullptr);
    held.reset();

    auto taken = CacheFiles::Claim::take(path);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->content(), "inputs");
    // The removal goes through the held claim, and the path is checked only after that claim is
    // destroyed.
    taken->remove();
    taken.reset();
    EXPECT_EQ(CacheFiles::stamp(path).kind, CacheFiles::Stamp::Missing);
}

// The runtime writes its archives read-only.
TEST(WinCacheFilesTest, ARenameReplacesAReadOnlyArchiveAndRemoveRemovesOne) {
    const testsupport::TempDir dir(L"rename");
    const std::wstring from = dir / L"dump.jsa";
    const std::wstring to = dir / L"app.jsa";
    for (const std::wstring& path : {from, to}) {
        testsupport::writeFile(path, path == from ? "new" : "old");
        // Source and target are both read-only, since Windows by default refuses to replace or
        // delete a file with this attribute.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    CacheFiles::rename(from, to);
    EXPECT_EQ(testsupport::readFile(to), std::optional<std::string>("new"));
    // Set again so that remove meets a read-only file whatever the rename did to the attribute.
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(CacheFiles::remove(to));
    EXPECT_EQ(CacheFiles::stamp(to).kind, CacheFiles::Stamp::Missing);
}

} // namespace
