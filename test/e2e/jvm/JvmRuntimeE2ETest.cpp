// End-to-end on the real Windows runtime: what the runtime itself shows (its splash screen, its
// errors when it is broken) and images whose paths the ANSI code page cannot carry.

#include "RealRuntime.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using realruntime::codePoints;
using realruntime::Image;
using realruntime::JvmRun;
using realruntime::Road;

std::string u8(const std::wstring& text) {
    return testsupport::narrow(text);
}

std::string roadTestName(const testing::TestParamInfo<std::tuple<bool, Road>>& info) {
    return std::string(std::get<0>(info.param) ? "Windowless" : "Console") +
           realruntime::roadName(std::get<1>(info.param));
}

class JvmE2ERuntime : public realruntime::RuntimeTest,
                      public testing::WithParamInterface<std::tuple<bool, Road>> {
protected:
    bool windowless() const { return std::get<0>(GetParam()); }
    Road road() const { return std::get<1>(GetParam()); }
    std::wstring launcher() const {
        return windowless() ? realruntime::windowlessLauncher : realruntime::consoleLauncher;
    }
};

// The processes, `child` or below it, that showed a window of the runtime's splash screen class
// while `child` ran.
std::set<DWORD> splashWindowOwners(testsupport::ChildProcess& child) {
    struct Search {
        DWORD root;
        std::map<DWORD, testsupport::ProcessEntry> processes;
        std::set<DWORD> owners;
    } search{child.pid(), {}, {}};
    while (WaitForSingleObject(child.handle(), 20) == WAIT_TIMEOUT) {
        search.processes = testsupport::processSnapshot();
        EnumWindows(
            [](HWND window, LPARAM param) -> BOOL {
                Search& search = *reinterpret_cast<Search*>(param);
                wchar_t className[64] = L"";
                GetClassNameW(window, className, 64);
                if (std::wstring(className) != L"JavaSplash" || !IsWindowVisible(window)) {
                    return TRUE;
                }
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                for (DWORD up = pid, depth = 0; up != 0 && depth < 8; ++depth) {
                    if (up == search.root) {
                        search.owners.insert(pid);
                        break;
                    }
                    const auto it = search.processes.find(up);
                    up = it == search.processes.end() ? 0 : it->second.parent;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
    }
    return search.owners;
}

// app.splash with the runtime's own splashscreen.dll: the window shows while main sleeps, in the
// process that runs the JVM (the launcher's child on the restart road).
TEST_P(JvmE2ERuntime, SplashScreenShowsWhileMainRuns) {
    const Image image(L"Probe", launcher());
    testsupport::copyFileOrThrow(realruntime::javaFixtures + L"\\splash.png",
                                 image.appDir + L"\\splash.png");
    image.writeCfg(std::string(realruntime::classPathCfg) + "app.splash=$APPDIR\\splash.png\n");
    std::set<DWORD> owners;
    realruntime::Start start({}, {{L"PROBE_ACTION", L"splash+sleep:1500"}});
    start.whileRunning = [&owners](testsupport::ChildProcess& child) {
        owners = splashWindowOwners(child);
    };
    const JvmRun run = realruntime::run(image, road(), start);
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("shown", run.one("splash"));
    ASSERT_EQ(1u, owners.size()) << "no splash window, or one in several processes";
    if (road() == Road::InProcess) {
        EXPECT_EQ(run.process.pid, *owners.begin());
    } else {
        EXPECT_NE(run.process.pid, *owners.begin());
    }
}

// `text` as the runtime prints it: in the ANSI code page.
std::string ansi(const std::wstring& text) {
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &bytes[0], n, nullptr, nullptr);
    return bytes;
}

// A broken runtime. Without its JVM library the runtime's launcher library says so (in its own
// box when there is no console) and ends the process itself with its code 4; with a splash image
// the launcher loads that library first and fails with its one line and 1. A module image cut
// short: the JVM's own lines on standard output, and 1.
TEST_P(JvmE2ERuntime, BrokenRuntimeFailsWithTheRuntimesErrorOrTheLaunchersLine) {
    const std::wstring jvmDll = L"bin\\server\\jvm.dll";
    const std::wstring modules = L"lib\\modules";
    const Image image(L"Probe", launcher(), realruntime::imagePrefix, {jvmDll, modules});
    testsupport::copyFileOrThrow(realruntime::javaFixtures + L"\\splash.png",
                                 image.appDir + L"\\splash.png");
    const std::wstring missingJvm = image.runtime + L"\\" + jvmDll;
    // In the ANSI code page on standard error, in its own text in the box.
    const auto runtimeLines = [](const std::string& path) {
        return "Error: missing `server' JVM at `" + path +
               "'.\nPlease install a JDK that contains these missing components.\n";
    };
    const std::string launcherLine =
        "LoadLibraryW(" + u8(missingJvm) + ") failed. System error [126]";
    realruntime::Start start;
    start.watchBoxes = true;

    image.removeRuntimeFile(jvmDll);
    image.writeCfg(realruntime::classPathCfg);
    {
        SCOPED_TRACE("jvm.dll missing");
        const JvmRun run = realruntime::run(image, road(), start);
        EXPECT_EQ(4u, run.process.exitCode);
        EXPECT_EQ("", run.process.out);
        if (windowless()) {
            EXPECT_EQ("", run.err);
            ASSERT_EQ(1u, run.boxes.size());
            EXPECT_EQ(L"Java Virtual Machine Launcher", run.boxes[0].title);
            EXPECT_EQ(runtimeLines(u8(missingJvm)), u8(run.boxes[0].text) + "\n");
        } else {
            EXPECT_EQ(runtimeLines(ansi(missingJvm)), run.err);
            EXPECT_EQ(0u, run.boxes.size());
        }
    }
    image.writeCfg(std::string(realruntime::classPathCfg) + "app.splash=$APPDIR\\splash.png\n");
    {
        SCOPED_TRACE("jvm.dll missing, with a splash image");
        const JvmRun run = realruntime::run(image, road(), start);
        EXPECT_EQ(1u, run.process.exitCode);
        const auto lines = realruntime::linesOf(run.err);
        ASSERT_EQ(1u, lines.size()) << run.err;
        EXPECT_THAT(lines[0], testing::StartsWith(launcherLine));
        ASSERT_EQ(windowless() ? 1u : 0u, run.boxes.size());
        if (windowless()) {
            EXPECT_EQ(L"Probe", run.boxes[0].title);
            EXPECT_EQ(lines[0], u8(run.boxes[0].text));
        }
    }
    testsupport::copyFileOrThrow(realruntime::runtimeCopy + L"\\" + jvmDll, missingJvm);
    image.replaceRuntimeFile(modules,
                             testsupport::readFile(realruntime::runtimeCopy + L"\\" + modules)
                                 .value_or("")
                                 .substr(0, 1 << 20));
    image.writeCfg(realruntime::classPathCfg);
    {
        SCOPED_TRACE("lib\\modules cut short");
        const JvmRun run = realruntime::run(image, road(), start);
        EXPECT_EQ(1u, run.process.exitCode);
        EXPECT_EQ("Error occurred during initialization of VM\nUnable to load " +
                      ansi(image.runtime + L"\\" + modules) + "\n",
                  run.process.out);
        EXPECT_EQ("", run.err);
        EXPECT_EQ(0u, run.boxes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(, JvmE2ERuntime,
                         testing::Combine(testing::Bool(),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         roadTestName);

// An image under a folder whose name the ANSI code page cannot hold.
class JvmE2EImagePath : public realruntime::RuntimeTest,
                        public testing::WithParamInterface<std::tuple<bool, Road>> {};

// The runtime finds its own files through the ANSI code page: under a folder that code page
// cannot hold (Japanese under 1252) it cannot start, and says so with its own code 2; the UTF-8
// build runs it, and the application sees its true paths.
TEST_P(JvmE2EImagePath, ImageBeyondTheAnsiCodePageRunsOnlyWithUtf8) {
    const bool utf8 = std::get<0>(GetParam());
    const Image image(L"Probe \u0416", realruntime::codePageLauncher(utf8, false),
                      L"quorvel-\u65e5\u672c-");
    image.writeCfg(realruntime::classPathCfg);
    const JvmRun run = realruntime::run(image, std::get<1>(GetParam()), {{L"\u65e5"}});
    if (!utf8) {
        EXPECT_EQ(2u, run.process.exitCode);
        EXPECT_EQ("Error: could not find java.dll\nError: Could not find Java SE Runtime "
                  "Environment.\n",
                  run.err);
        EXPECT_EQ("", run.process.out);
        return;
    }
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(codePoints(L"\u65e5"), run.one("arg"));
    EXPECT_EQ(codePoints(image.launcher), run.one("app-path"));
    EXPECT_EQ(codePoints(image.runtime), run.one("java.home"));
}

INSTANTIATE_TEST_SUITE_P(, JvmE2EImagePath,
                         testing::Combine(testing::Bool(),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<std::tuple<bool, Road>>& info) {
                             return std::string(std::get<0>(info.param) ? "Utf8" : "Ansi") +
                                    realruntime::roadName(std::get<1>(info.param));
                         });

} // namespace
