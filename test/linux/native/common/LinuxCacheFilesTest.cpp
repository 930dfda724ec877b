#include "CacheFiles.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

TEST(LinuxCacheFilesTest, UserCacheDirFollowsTheXdgRules) {
    const struct {
        std::optional<tstring> xdg;
        std::optional<tstring> home;
        tstring expected; // empty: no usable folder
    } cases[] = {
        {QV_T("/x/cache"), QV_T("/home/u"), QV_T("/x/cache")},
        {QV_T("x/cache"), QV_T("/home/u"), QV_T("/home/u/.cache")},
        {QV_T(""), QV_T("/home/u"), QV_T("/home/u/.cache")},
        {std::nullopt, QV_T("/home/u"), QV_T("/home/u/.cache")},
        {std::nullopt, QV_T("home/u"), QV_T("")},
        {QV_T("rel"), std::nullopt, QV_T("")},
    };
    for (const auto& c : cases) {
        const testsupport::ScopedEnv xdg(QV_T("XDG_CACHE_HOME"), c.xdg);
        const testsupport::ScopedEnv home(QV_T("HOME"), c.home);
        if (c.expected.empty()) {
            EXPECT_THROW(CacheFiles::userCacheDir(), QvErrorBase);
        } else {
            EXPECT_EQ(CacheFiles::userCacheDir(), c.expected);
        }
    }
}

// The system lets a claim go with its process, also a process killed without a chance to act.
TEST(LinuxCacheFilesTest, AClaimIsHeldUntilItsProcessEndsHoweverItEnds) {
    const testsupport::TempDir dir(QV_T("claim"));
    const tstring path = dir / QV_T("a.claim");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const auto claim = CacheFiles::Claim::create(path, "inputs");
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(CacheFiles::Claim::take(path), nullptr);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    const auto taken = CacheFiles::Claim::take(path);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->content(), "inputs");
    EXPECT_EQ(CacheFiles::Claim::take(path), nullptr);
    taken->remove();
    EXPECT_EQ(CacheFiles::stamp(path).kind, CacheFiles::Stamp::Missing);
}

TEST(LinuxCacheFilesTest, AClaimIsMadeOnlyWhereNoneIs) {
    const testsupport::TempDir dir(QV_T("claim"));
    const tstring path = dir / QV_T("a.claim");
    const auto first = CacheFiles::Claim::create(path, "one");
    EXPECT_THROW(CacheFiles::Claim::create(path, "two"), QvErrorBase);
    EXPECT_EQ(CacheFiles::Claim::take(dir / QV_T("missing.claim")), nullptr);
}

} // namespace
