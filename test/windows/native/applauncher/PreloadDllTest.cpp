// Each case runs preload-probe.exe in a fresh process: a loaded library and a directory added
// with AddDllDirectory stay for the life of a process and would let later cases pass for free.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::EnvChanges;
using testsupport::narrow;

const std::wstring fixtureDir = QV_TEST_BINARY_DIR L"\\fixtures";
// Its dependency qvjlidep.dll lies only beside it.
const std::wstring jliPath = fixtureDir + L"\\runtime\\bin\\jli.dll";
const std::string jliDir = narrow(fixtureDir + L"\\runtime\\bin");

// What one probe run printed. A key that was not printed leaves its default, so a run without a
// result line counts as not loaded.
struct Probe {
    std::string pathBefore;
    std::string pathAfter;
    std::vector<std::string> log;
    bool loaded = false;
    std::string error;
    bool moduleLoaded = false;
    bool depLoaded = false;

    bool logged(const std::string& message) const {
        return std::find(log.begin(), log.end(), message) != log.end();
    }
    // Searching backwards from position 0 can match only at the start of the message.
    bool loggedPrefix(const std::string& prefix) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    }
};

// The method goes on the command line unquoted and so must not contain blanks. The probe has to
// exit with 0 even when the library does not load: that outcome comes back in its output, not in
// its exit code.
Probe runProbe(const std::wstring& method, const std::wstring& libPath, const EnvChanges& env = {},
               const std::wstring& cwd = L"") {
    const std::wstring program = QV_TEST_BINARY_DIR L"\\tests\\preload-probe.exe";
    const testsupport::ProcessResult run =
        testsupport::runProcess(program,
                                testsupport::quoteForCommandLine(program) + L" " + method + L" " +
                                    testsupport::quoteForCommandLine(libPath),
                                env, 60000, cwd);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    Probe probe;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // getline removes only the line feed, and a carriage return left behind would spoil every
        // comparison of values.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Splits at the first equals sign, so a value may contain more of them: "log=a=b" gives
        // the key "log" and the value "a=b". A line without one becomes a key with an empty value.
        const std::size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "path.before") {
            probe.pathBefore = value;
        } else if (key == "path.after") {
            probe.pathAfter = value;
        } else if (key == "log") {
            probe.log.push_back(value);
        } else if (key == "result") {
            probe.loaded = value == "loaded";
        } else if (key == "error") {
            probe.error = value;
        } else if (key == "module") {
            probe.moduleLoaded = value == "1";
        } else if (key == "dep") {
            probe.depLoaded = value == "1";
        }
    }
    return probe;
}

// A 64-bit handle in full width. All zeros is refused because that is a null handle, which means a
// failed load.
bool isUpperHexHandle(const std::string& text) {
    return text.size() == 16 && text != std::string(16, '0') &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The control for the other tests: if a plain load could already find the dependency, their
// successes would prove nothing about the search methods.
TEST(PreloadDll, FixtureNeedsItsOwnFolderSearched) {
    const Probe probe = runProbe(L"plain", jliPath);
    EXPECT_FALSE(probe.loaded);
    EXPECT_FALSE(probe.depLoaded);
}

TEST(PreloadDll, AddDllDirectoryLoadsWithoutTouchingPath) {
    const std::string path = narrow(jliPath);
    // "preload" must behave here exactly like the first method alone, which shows that it does not
    // go on to the PATH fallback after a success.
    for (const wchar_t* method : {L"addDllDirectory", L"preload"}) {
        SCOPED_TRACE(narrow(method));
        const Probe probe = runProbe(method, jliPath);
        ASSERT_TRUE(probe.loaded) << probe.error;
        EXPECT_TRUE(probe.moduleLoaded);
        EXPECT_TRUE(probe.depLoaded);
        EXPECT_EQ(probe.pathAfter, probe.pathBefore);
        EXPECT_FALSE(probe.loggedPrefix("New value of PATH: "));

        // The load must be the very next message after the folder was added. The two assertions
        // keep ok and ok[1] inside the log before they are read.
        const auto ok =
            std::find(probe.log.begin(), probe.log.end(), "AddDllDirectory(" + jliDir + "): OK");
        ASSERT_NE(ok, probe.log.end());
        ASSERT_NE(ok + 1, probe.log.end());
        const std::string loadPrefix =
            "LoadLibraryEx(" + path + ", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): ";
        ASSERT_EQ(ok[1].rfind(loadPrefix, 0), 0u) << ok[1];
        EXPECT_TRUE(isUpperHexHandle(ok[1].substr(loadPrefix.size()))) << ok[1];
    }
}

TEST(PreloadDll, AlteredPathAppendsTheFolderWhileLoadingAndRestoresPath) {
    // The message shows PATH during the load, with the folder appended after the old entries;
    // path.after shows that the change was undone.
    const Probe probe = runProbe(L"alteredPATH", jliPath);
    ASSERT_TRUE(probe.loaded) << probe.error;
    EXPECT_TRUE(probe.depLoaded);
    EXPECT_TRUE(probe.logged("New value of PATH: " + probe.pathBefore + ";" + jliDir));
    EXPECT_EQ(probe.pathAfter, probe.pathBefore);
}

TEST(PreloadDll, FallsBackToPathWhenAddDllDirectoryFails) {
    // AddDllDirectory refuses a relative folder, as a relative app.runtime gives.
    const Probe probe = runProbe(L"preload", L"runtime\\bin\\jli.dll", {}, fixtureDir);
    ASSERT_TRUE(probe.loaded) << probe.error;
    EXPECT_TRUE(probe.depLoaded);
    EXPECT_FALSE(probe.loggedPrefix("AddDllDirectory(runtime\\bin): OK"));
    EXPECT_TRUE(probe.logged("New value of PATH: " + probe.pathBefore + ";runtime\\bin"));
    EXPECT_EQ(probe.pathAfter, probe.pathBefore);
}

TEST(PreloadDll, MissingLibraryGivesTheFallbacksErrorAndKeepsPath) {
    // In a missing folder the first method fails at AddDllDirectory, the second at the load.
    const std::wstring missing = fixtureDir + L"\\no-such-folder\\jli.dll";
    const Probe probe = runProbe(L"preload", missing);
    EXPECT_FALSE(probe.loaded);
    // The error has to name LoadLibraryW, the call of the second method, and not AddDllDirectory,
    // which failed first.
    EXPECT_EQ(probe.error.rfind("LoadLibraryW(" + narrow(missing) + ") failed", 0), 0u)
        << probe.error;
    EXPECT_TRUE(probe.loggedPrefix("New value of PATH: "));
    EXPECT_EQ(probe.pathAfter, probe.pathBefore);
}

// The fallback can fail for reasons of its own; the user learns why the library did not load.
TEST(PreloadDll, BothMethodsFailingGiveTheFirstLoadsError) {
    const std::wstring needsAbsent = fixtureDir + L"\\needs-absent\\bin\\jli.dll";
    // Error 126 is "module not found", which Windows also reports when the file itself exists but
    // one of its dependencies does not.
    const std::string failed =
        "LoadLibraryW(" + narrow(needsAbsent) + ") failed. System error [126]";
    const std::string why = "jli.dll needs qvmissing.dll, which none of the folders searched holds";
    // Without PATH the fallback fails before it loads anything, yet the user must get the same
    // error as with it.
    for (const bool withPath : {true, false}) {
        SCOPED_TRACE(withPath ? "PATH set" : "PATH unset");
        EnvChanges env;
        if (!withPath) {
            env[L"PATH"] = std::nullopt;
        }
        const Probe probe = runProbe(L"preload", needsAbsent, env);
        EXPECT_FALSE(probe.loaded);
        EXPECT_EQ(probe.error.rfind(failed, 0), 0u) << probe.error;
        // Checks the end of the text: the last occurrence of the reason must start exactly its own
        // length before the end.
        EXPECT_EQ(probe.error.size() - why.size(), probe.error.rfind(why)) << probe.error;
        EXPECT_EQ(withPath, probe.loggedPrefix("New value of PATH: "));
    }
}

TEST(PreloadDll, AlteredPathWithoutPathFailsBeforeLoading) {
    const Probe probe = runProbe(L"alteredPATH", jliPath, {{L"PATH", std::nullopt}});
    EXPECT_FALSE(probe.loaded);
    EXPECT_EQ(probe.error.rfind("GetEnvironmentVariable(PATH)", 0), 0u) << probe.error;
    EXPECT_FALSE(probe.moduleLoaded);
    EXPECT_FALSE(probe.loggedPrefix("New value of PATH: "));
    // The probe prints this marker for an unset PATH, so the failed attempt must not have created
    // the variable.
    EXPECT_EQ(probe.pathAfter, "!unset");
}

} // namespace
