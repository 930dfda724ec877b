/*
 * Checks on real files which files, folders and claims CacheFiles accepts, and how a claim behaves
 * between processes. One table of file kinds drives both the reading test and the claim test, so
 * the two must refuse the same things in the same words. Errors are turned into text by one helper
 * and compared whole. Cases with another user's files need root and are skipped otherwise.
 */
#include "CacheFiles.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using testing::HasSubstr;

// A user other than the one who runs the tests, for files made as root.
const uid_t otherUser = 2001;

// The message of what `call` raises, or "(nothing raised)".
std::string raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        // An error of type QvErrorBase gives its raw message, other standard exceptions their
        // what(). Anything not derived from std::exception passes through and fails the test.
        const auto* plain = dynamic_cast<const QvErrorBase*>(&e);
        return plain != nullptr ? plain->rawMessage() : e.what();
    }
    return "(nothing raised)";
}

// A FIFO, a device or a file that is not the user's own must never be opened for reading in a
// way that can wait: the test ends by an alarm rather than hang.
class HangGuard {
public:
    // After 30 seconds SIGALRM ends the whole test process, as no handler is set here. The
    // destructor cancels the alarm, or it would strike a later test.
    HangGuard() { alarm(30); }
    ~HangGuard() { alarm(0); }
    // A copy's destructor would cancel the alarm while the original still relies on it.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// One way to fill a path, and what must come of it. `problem` is the message after the opening
// quote and the path, so it starts with the closing quote: for a folder the whole text is the
// quoted path followed by " is a folder".
struct FileCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* problem; // empty: taken
    bool needsRoot;
};

// Accepted files must contain "own", as both tests that use the table compare the content with it.
const FileCase fileCases[] = {
    {"the user's own file", [](const std::string& p) { testsupport::writeFile(p, "own"); }, "",
     false},
    {"a read-only file of the user's",
     [](const std::string& p) {
         testsupport::writeFile(p, "own");
         // The mode is set after writing, since a file already at 0444 would refuse the write to
         // an ordinary user.
         chmod(p.c_str(), 0444);
     },
     "", false},
    {"a file its group can write",
     [](const std::string& p) {
         testsupport::writeFile(p, "own");
         chmod(p.c_str(), 0664);
     },
     "\" can be written by its group (mode 0664)", false},
    {"a file everyone can write",
     [](const std::string& p) {
         testsupport::writeFile(p, "own");
         chmod(p.c_str(), 0646);
     },
     "\" can be written by others (mode 0646)", false},
    {"a symbolic link to the user's own file",
     [](const std::string& p) {
         // The target alone would be accepted, so the refusal can only be due to the link.
         testsupport::writeFile(p + ".target", "own");
         symlink((p + ".target").c_str(), p.c_str());
     },
     "\" is a symbolic link", false},
    {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "\" is not a regular file",
     false},
    {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "\" is a folder", false},
    {"a file of another user",
     [](const std::string& p) {
         testsupport::writeFile(p, "other's");
         chown(p.c_str(), otherUser, otherUser);
     },
     "\" is owned by user 2001", true},
};

TEST(LinuxCacheFilesTest, OnlyARegularFileOfTheUserThatNobodyElseCanWriteIsRead) {
    const HangGuard guard;
    for (const FileCase& c : fileCases) {
        SCOPED_TRACE(c.name);
        // Only root can give a file away with chown.
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped \"%s\": files of another user can be made only as root\n", c.name);
            continue;
        }
        const testsupport::TempDir dir(QV_T("own"));
        const std::string path = dir / "app.jsa.rec";
        c.make(path);
        // This call only shows whether an error is raised. The content is compared by a second
        // read below, once the file is known to be accepted.
        const std::string message = raised([&path] { CacheFiles::readOwn(path, 100); });
        if (*c.problem == '\0') {
            EXPECT_EQ(message, "(nothing raised)");
            EXPECT_EQ(CacheFiles::readOwn(path, 100), "own");
        } else {
            EXPECT_EQ(message, "\"" + path + c.problem);
        }
    }
}

// A claim is taken by an open for writing, which a FIFO's would not block, but its read would.
TEST(LinuxCacheFilesTest, AClaimThatIsNoFileOfTheUsersOwnIsNeverTaken) {
    const HangGuard guard;
    for (const FileCase& c : fileCases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            // Skipped without a message, as the reading test above already prints one for the same
            // case.
            continue;
        }
        const testsupport::TempDir dir(QV_T("claim"));
        const std::string path = dir / "app.jsa.1-2-3.claim";
        c.make(path);
        if (*c.problem == '\0') {
            const auto claim = CacheFiles::Claim::take(path);
            ASSERT_NE(claim, nullptr);
            EXPECT_EQ(claim->content(), "own");
        } else {
            EXPECT_EQ(raised([&path] { CacheFiles::Claim::take(path); }), "\"" + path + c.problem);
        }
    }
}

// Each case builds two levels, "above" and "above/hello", because whoever can write the upper
// folder can rename the lower one and put another in its place. The sticky bit prevents that: in a
// 01777 folder only an entry's owner, the folder's owner or root may rename or remove it. On the
// folder itself the bit does not help, since others could still add files, so 01777 is refused
// there.
TEST(LinuxCacheFilesTest, OnlyAFolderOfTheUserThatNobodyElseCanWriteOrSwapIsTheUsersOwn) {
    const struct {
        const char* name;
        mode_t above;        // the mode of the folder above it
        bool otherAbove;     // that folder is another user's
        mode_t mode;         // 0: a file, not a folder
        bool otherOwner;     // the folder is another user's
        const char* problem; // empty: its own; {dir} the folder, {above} the one above it
    } cases[] = {
        {"the user's own folder", 0755, false, 0700, false, ""},
        {"one others can enter and list", 0755, false, 0755, false, ""},
        {"one in a sticky folder everyone can write", 01777, false, 0700, false, ""},
        {"one its group can write", 0755, false, 0770, false,
         "{dir} can be written by its group (mode 0770)"},
        {"one everyone can write", 0755, false, 0777, false,
         "{dir} can be written by others (mode 0777)"},
        {"one everyone can write, sticky", 0755, false, 01777, false,
         "{dir} can be written by others (mode 1777)"},
        {"a file", 0755, false, 0, false, "{dir} is not a folder"},
        {"one in a folder everyone can write, not sticky", 0777, false, 0700, false,
         "{above} can be written by others (mode 0777)"},
        {"one of another user", 0755, false, 0700, true, "{dir} is owned by user 2001"},
        {"one in a folder of another user", 0755, true, 0700, false,
         "{above} is owned by user 2001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.otherAbove || c.otherOwner) && geteuid() != 0) {
            std::printf("skipped \"%s\": files of another user can be made only as root\n", c.name);
            continue;
        }
        const testsupport::TempDir dir(QV_T("folder"));
        const std::string above = dir / "above";
        const std::string folder = above + "/hello";
        mkdir(above.c_str(), 0700);
        // No case needs a folder of mode 0, so 0 is free to stand for a plain file.
        if (c.mode == 0) {
            testsupport::writeFile(folder, "");
        } else {
            mkdir(folder.c_str(), 0700);
            // mkdir's mode is cut by the umask, so chmod sets it exactly. With umask 022, for
            // example, mkdir with 0777 would give 0755 and the case would test nothing.
            chmod(folder.c_str(), c.mode);
        }
        if (c.otherOwner) {
            chown(folder.c_str(), otherUser, otherUser);
        }
        chmod(above.c_str(), c.above);
        if (c.otherAbove) {
            chown(above.c_str(), otherUser, otherUser);
        }
        std::string expected = c.problem;
        // Replaces the placeholder with the real path in quotes, so "{above} is owned by user
        // 2001" names the upper folder. A message holds at most one of the two, and an empty one
        // stays empty.
        for (const auto& name :
             {std::make_pair("{dir}", folder), std::make_pair("{above}", above)}) {
            const std::size_t at = expected.find(name.first);
            if (at != std::string::npos) {
                expected.replace(at, std::string(name.first).size(), "\"" + name.second + "\"");
            }
        }
        const std::string message = raised([&folder] { CacheFiles::requireOwnFolder(folder); });
        EXPECT_EQ(message, expected.empty() ? "(nothing raised)" : expected);
        // Reached through a link, the folder's own state counts.
        const std::string link = dir / "link";
        symlink(folder.c_str(), link.c_str());
        // Only the accepted folders are tried through the link; for the refused ones no message is
        // laid down here.
        if (expected.empty()) {
            EXPECT_EQ(raised([&link] { CacheFiles::requireOwnFolder(link); }), "(nothing raised)");
        }
    }
}

TEST(LinuxCacheFilesTest, FoldersMadeForACacheAreTheUsersAlone) {
    const testsupport::TempDir dir(QV_T("made"));
    const std::string existing = dir / "existing";
    mkdir(existing.c_str(), 0755);
    // With umask 0 nothing is masked out, so 0700 below must come from createFolders itself. The
    // umask holds for the whole process and is put back at once.
    const mode_t old = umask(0);
    CacheFiles::createFolders(existing + "/a/b");
    umask(old);
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    // A folder that was already there keeps its mode; only the missing levels are made private.
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_EQ(modeOf(existing + "/a"), 0700u);
    EXPECT_EQ(modeOf(existing + "/a/b"), 0700u);
    // What createFolders makes has to pass the check that requireOwnFolder applies.
    EXPECT_EQ(raised([&existing] { CacheFiles::requireOwnFolder(existing + "/a/b"); }),
              "(nothing raised)");
}

// An absolute XDG_CACHE_HOME wins. An empty, relative or unset one is passed over for HOME plus
// "/.cache", and if HOME is unset or relative too, the call raises an error rather than give a
// relative folder.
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
        // Both variables are set in every case, so the tester's own environment cannot decide the
        // result. They are restored at the end of each round.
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
    // The child writes one byte here once it holds the claim, so the parent cannot try to take it
    // too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const auto claim = CacheFiles::Claim::create(path, "inputs");
        (void)!write(ready[1], "r", 1);
        // The child holds the claim until it is killed. Should a signal handler end the pause,
        // _exit skips the destructors, among them the one of the child's copy of `dir`.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Null means that someone holds the claim; it is not raised as an error.
    EXPECT_EQ(CacheFiles::Claim::take(path), nullptr);
    kill(child, SIGKILL);
    // kill returns before the process is gone. Without this wait the next take could still find
    // the claim held.
    waitpid(child, nullptr, 0);

    const auto taken = CacheFiles::Claim::take(path);
    ASSERT_NE(taken, nullptr);
    // The file outlives the killed process with its content; only the hold on it is gone.
    EXPECT_EQ(taken->content(), "inputs");
    // The claim is held against its own process too. A lock that belongs to a process as a whole,
    // such as fcntl's F_SETLK, would let this second take through.
    EXPECT_EQ(CacheFiles::Claim::take(path), nullptr);
    taken->remove();
    EXPECT_EQ(CacheFiles::stamp(path).kind, CacheFiles::Stamp::Missing);
}

TEST(LinuxCacheFilesTest, AClaimIsMadeOnlyWhereNoneIs) {
    const testsupport::TempDir dir(QV_T("claim"));
    const tstring path = dir / QV_T("a.claim");
    const auto first = CacheFiles::Claim::create(path, "one");
    // An existing file makes create raise an error, while take answers a missing one with null, so
    // callers have to handle the two differently.
    EXPECT_THROW(CacheFiles::Claim::create(path, "two"), QvErrorBase);
    EXPECT_EQ(CacheFiles::Claim::take(dir / QV_T("missing.claim")), nullptr);
}

} // namespace
