// End-to-end: a restart road whose child cannot be started fails like any other launch, with one
// line on standard error (and the windowless launcher's box) and exit code 1.

#include "FakeRuntimeRecord.h"
#include "MessageBoxWatcher.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

// Each case builds a throwaway application image, starts a launcher from it and moves the
// executable away during that start, so that the launcher's own attempt to start a child finds no
// file under the old name. The parent's exit code, standard error and message boxes are then
// compared with one expected failure line. With tracing on, that line has to be located among the
// trace lines; without it, it must be the whole output.
const std::wstring consoleLauncher = QV_TEST_BINARY_DIR L"\\bin\\quorvel-launcher.exe";
const std::wstring windowlessLauncher = QV_TEST_BINARY_DIR L"\\bin\\quorvel-launcherw.exe";
const std::wstring runtimeFixture = QV_TEST_BINARY_DIR L"\\fixtures\\runtime\\bin\\";

// An image whose launcher takes the restart road: the PATH it gets lacks its application folder.
struct RestartImage {
    explicit RestartImage(const std::wstring& launcherBuild) {
        testsupport::makeDirs(appDir);
        testsupport::copyFileOrThrow(launcherBuild, launcher);
        testsupport::writeFile(appDir + L"\\Hello App.cfg",
                               "[Application]\napp.mainclass=hello.Main\n");
        // The deepest directory is made first because the loop copies both into bin and into
        // bin\server.
        testsupport::makeDirs(root + L"\\runtime\\bin\\server");
        for (const wchar_t* file :
             {L"jli.dll", L"qvjlidep.dll", L"splashscreen.dll", L"server\\jvm.dll"}) {
            testsupport::copyFileOrThrow(runtimeFixture + file, root + L"\\runtime\\bin\\" + file);
        }
    }

    testsupport::EnvChanges env(bool debug) const {
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        return {{L"PATH", std::wstring(system)},
                {L"QUORVEL_DEBUG", debug ? std::optional<std::wstring>(L"true") : std::nullopt},
                {L"QUORVEL_LAUNCHER_RESTARTED", std::nullopt},
                {L"QV_FAKE_JLI_RECORD", record},
                {L"QV_FAKE_JLI_ENV", std::nullopt},
                {L"QV_FAKE_DLL_LOG", std::nullopt}};
    }

    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from tmp and then from root, before the constructor's body uses them.
    testsupport::TempDir tmp{L"e2e-restart"};
    const std::wstring root = tmp / L"Img Dir";
    const std::wstring appDir = root + L"\\app";
    const std::wstring launcher = root + L"\\Hello App.exe";
    const std::wstring record = tmp / L"record.txt";
};

// Drops one trailing carriage return per line, so "failed\r" becomes "failed" and can be compared
// exactly with the box's text. Empty lines are skipped because back() needs at least one
// character.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines = testsupport::splitLines(text);
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return lines;
}

struct FailureCase {
    const char* name;
    // Has to refer to one of the two launcher constants themselves: the test recognises the
    // windowless build by address, so an equal string stored elsewhere would count as the console
    // build.
    const std::wstring& build;
    bool debug;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RestartFailureE2E : public testing::TestWithParam<FailureCase> {};

// Renamed while it starts (a running executable can be renamed): the child's start fails, since
// the launcher restarts itself under the name it was started with.
TEST_P(RestartFailureE2E, RenamedExecutableFailsWithOneLine) {
    const FailureCase& c = GetParam();
    const bool windowless = &c.build == &windowlessLauncher;
    const RestartImage image(c.build);
    testsupport::StartOptions start;
    start.beforeRun = [&image] {
        // A failed rename throws, since the child could otherwise start and the case would no
        // longer test a failure.
        if (!MoveFileW(image.launcher.c_str(), (image.root + L"\\Renamed.exe").c_str())) {
            throw std::runtime_error("cannot rename the launcher");
        }
    };

    testsupport::ChildProcess launcher(image.launcher, L"\"" + image.launcher + L"\" arg",
                                       image.env(c.debug), L"", start);
    // Watching begins before the wait because a message box holds up its process until it is
    // closed.
    testsupport::MessageBoxWatcher boxWatcher(launcher.pid());
    const testsupport::ProcessResult result = launcher.wait(30000);
    const std::vector<testsupport::SeenBox> boxes = boxWatcher.stop();

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(1u, result.exitCode);
    // The record would be written at the path passed in the environment, so its absence shows that
    // neither parent nor child got as far as the runtime.
    EXPECT_FALSE(fakeruntime::readRecord(image.record)) << "a runtime ran";
    const std::vector<std::string> lines = linesOf(result.err);
    // The failure's line: with the trace, right after the one report of it.
    const auto report = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("[ERROR]") != std::string::npos;
    });
    // Checks both directions: a report must exist with tracing and must not exist without it. It
    // is fatal because the debug branch dereferences the iterator.
    ASSERT_EQ(c.debug, report != lines.end()) << result.err;
    if (c.debug) {
        // The worker's end is traced as before; the failure is reported once, by the frame.
        ASSERT_TRUE(report != lines.begin() && report + 1 != lines.end()) << result.err;
        EXPECT_THAT(*(report - 1), HasSubstr(": Executor worker thread terminated. Exit code=1"));
        EXPECT_THAT(*report,
                    AllOf(StartsWith("[ERROR] app.cpp:"), HasSubstr("Exception with message '")));
        // The search above stops at the first report, so a second one would only show up in this
        // count.
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                      return line.find("[ERROR]") != std::string::npos;
                  }));
    } else {
        EXPECT_EQ(1u, lines.size()) << result.err;
    }
    // The line count above is a non-fatal check, and back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    const std::string line = c.debug ? *(report + 1) : lines.back();
    const std::string path = testsupport::narrow(image.launcher);
    // With P as the launcher's path, the console build gives
    // CreateProcess[suspended][visible][inherit](P, "P" arg) failed. The comparison stops at the
    // opening bracket, leaving the system's error number and text open.
    EXPECT_THAT(line, StartsWith(std::string("CreateProcess[suspended][visible][inherit]") +
                                 (windowless ? "[stdhandles]" : "") + "(" + path + ", \"" + path +
                                 "\" arg) failed. System error ["));
    if (!windowless) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_EQ(1u, boxes.size()) << "message boxes seen";
    EXPECT_EQ(line, testsupport::narrow(boxes[0].text));
    // The title follows the name the launcher was started with, not Renamed.exe.
    EXPECT_EQ(L"Hello App", boxes[0].title);
    EXPECT_EQ(launcher.pid(), boxes[0].pid);
}

// With the empty prefix a test is called
// RestartFailureE2E.RenamedExecutableFailsWithOneLine/Console. The case names must be unique and
// free of spaces, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(, RestartFailureE2E,
                         testing::Values(FailureCase{"Console", consoleLauncher, false},
                                         FailureCase{"ConsoleDebug", consoleLauncher, true},
                                         FailureCase{"Windowless", windowlessLauncher, false},
                                         FailureCase{"WindowlessDebug", windowlessLauncher, true}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
