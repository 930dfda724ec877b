// Where the Linux instance's lock and socket go: only a folder no one else can enter.
#include "InstanceFolder.h"

#include "ErrorText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

// Sets XDG_RUNTIME_DIR for the scope.
class RuntimeDirVariable {
public:
    // The old value is read in the initializer list, before the body overwrites the variable. The
    // destructor puts it back, so one case does not leak into the next.
    explicit RuntimeDirVariable(const std::optional<std::string>& value)
        : saved(testsupport::envIfSet("XDG_RUNTIME_DIR")) {
        testsupport::setEnv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeDirVariable() { testsupport::setEnv("XDG_RUNTIME_DIR", saved); }

private:
    std::optional<std::string> saved;
};

std::string folderOrError() {
    return testsupport::textOrError([] { return instanceFolder(); });
}

// Uses lstat, so a link would show its own mode and not its target's. If the path is missing, the
// zeroed struct gives mode 0, which fails the comparison with 0700.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(LinuxInstanceFolderTest, TheUsersOwnRuntimeFolderIsTakenAndAnyOtherFallsBackToTmp) {
    const testsupport::TempDir dir("xdg");
    const std::string fallback = "/tmp/quorvel-" + std::to_string(geteuid());
    testsupport::makeDirs(dir / "private");
    // An explicit chmod gives the exact mode, whatever the umask left when the folder was made.
    chmod((dir / "private").c_str(), 0700);
    testsupport::makeDirs(dir / "open");
    chmod((dir / "open").c_str(), 0755);
    testsupport::writeFile(dir / "file", "");
    // The target is the very folder the first case accepts, so the last case can fall back only
    // because of the link itself.
    symlink((dir / "private").c_str(), (dir / "link").c_str());
    const struct {
        const char* name;
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {"the user's own, mode 0700", dir / "private", dir / "private/quorvel"},
        {"unset", std::nullopt, fallback},
        {"empty", std::string(), fallback},
        {"relative", std::string("run/user"), fallback},
        {"mode 0755", dir / "open", fallback},
        {"a file", dir / "file", fallback},
        {"missing", dir / "missing", fallback},
        {"a link to a private folder", dir / "link", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RuntimeDirVariable variable(c.value);
        EXPECT_EQ(c.expected, folderOrError());
        // Must come after the call above: instanceFolder() has to leave the folder in place with
        // this mode, not merely name it.
        EXPECT_EQ(0700u, modeOf(c.expected));
    }
}

TEST(LinuxInstanceFolderTest, AQuorvelFolderOthersCanEnterIsRefused) {
    const testsupport::TempDir dir("xdg");
    const std::string runtimeDir = dir / "run";
    testsupport::makeDirs(runtimeDir);
    chmod(runtimeDir.c_str(), 0700);
    // The runtime folder itself passes every check, so the errors below come from the "quorvel"
    // entry inside it.
    const RuntimeDirVariable variable(runtimeDir);
    const std::string refusal = "\"" + runtimeDir + "/quorvel\" is not a folder of the user's own "
                                                    "with mode 0700";
    const std::string path = runtimeDir + "/quorvel";
    const struct {
        const char* name;
        // A plain function pointer takes only lambdas without captures. That is why the link case
        // reads the runtime folder back from XDG_RUNTIME_DIR.
        void (*make)(const std::string& path);
        std::string error;
    } cases[] = {
        {"mode 0755", [](const std::string& p) { mkdir(p.c_str(), 0755); chmod(p.c_str(), 0755); },
         refusal},
        {"mode 0701", [](const std::string& p) { mkdir(p.c_str(), 0701); chmod(p.c_str(), 0701); },
         refusal},
        {"writable by others", [](const std::string& p) { mkdir(p.c_str(), 0); chmod(p.c_str(), 0707); },
         "\"" + path + "\" can be written by others (mode 0707)"},
        {"a file", [](const std::string& p) { testsupport::writeFile(p, ""); },
         "\"" + path + "\" is not a folder"},
        {"a link to a private folder",
         [](const std::string& p) { symlink(testsupport::envValue("XDG_RUNTIME_DIR").c_str(), p.c_str()); },
         refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(path);
        EXPECT_EQ(c.error, folderOrError());
        // The next case needs the path free. rmdir removes a folder and fails on a file or link,
        // which unlink then removes.
        rmdir(path.c_str());
        unlink(path.c_str());
    }
    // Made afresh when missing, whatever the umask.
    const mode_t mask = umask(0277);
    // Under umask 0277 a plain mkdir with 0700 would leave 0500, so mode 0700 shows that the mode
    // does not depend on the umask.
    EXPECT_EQ(runtimeDir + "/quorvel", folderOrError());
    // The umask belongs to the whole process, so it is put back before anything else is made.
    umask(mask);
    EXPECT_EQ(0700u, modeOf(runtimeDir + "/quorvel"));
}

} // namespace
