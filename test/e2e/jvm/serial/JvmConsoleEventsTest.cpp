// Console events with the real runtime: a CTRL+C on the launcher's console while the application
// waits. This program runs alone (its folder is a serial one): the event reaches every process on
// the console, and this one attaches to it to send it.

#include "RealRuntime.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

using realruntime::Image;
using realruntime::JvmRun;
using realruntime::Road;

// Waits until `path` exists or `child` ends; true when it exists.
bool waitForFile(const std::wstring& path, testsupport::ChildProcess& child) {
    for (int i = 0; i < 6000; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        if (WaitForSingleObject(child.handle(), 10) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return false;
}

// Sends `event` to every process on the console of `pid`; the last error when that fails.
DWORD sendConsoleEvent(DWORD pid, DWORD event) {
    FreeConsole();
    if (!AttachConsole(pid)) {
        return GetLastError();
    }
    SetConsoleCtrlHandler(nullptr, TRUE);
    const DWORD error = GenerateConsoleCtrlEvent(event, 0) ? 0 : GetLastError();
    // This process leaves the console before the event can reach it on a thread of its own.
    FreeConsole();
    return error;
}

class JvmConsoleEvents : public realruntime::RuntimeTest,
                         public testing::WithParamInterface<Road> {};

// The JVM's own handling: its shutdown hooks run and it exits with 130 (128 + SIGINT); on the
// restart road the launcher outlives the event and hands back its child's code.
TEST_P(JvmConsoleEvents, CtrlCRunsTheShutdownHookAndGivesTheJvmsCode) {
    const Image image;
    image.writeCfg(realruntime::classPathCfg);
    const std::wstring mark = image.root + L"\\waiting";
    DWORD sendError = 0;
    bool waited = false;
    realruntime::Start start({}, {{L"PROBE_ACTION", L"hook+mark:" + mark + L"+wait"}});
    start.creationFlags = CREATE_NEW_CONSOLE;
    start.whileRunning = [&](testsupport::ChildProcess& child) {
        waited = waitForFile(mark, child);
        if (waited) {
            sendError = sendConsoleEvent(child.pid(), CTRL_C_EVENT);
        }
    };
    start.timeoutMs = 60000;
    const JvmRun run = realruntime::run(image, GetParam(), start);
    ASSERT_TRUE(waited) << run.process.out << run.process.err;
    ASSERT_EQ(0u, sendError);
    EXPECT_FALSE(run.process.timedOut);
    EXPECT_EQ(130u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("waiting", run.lines.size() >= 2 ? run.lines[run.lines.size() - 2] : "");
    EXPECT_EQ("ran", run.one("hook"));
    EXPECT_EQ("", run.err);
}

INSTANTIATE_TEST_SUITE_P(, JvmConsoleEvents, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return std::string(realruntime::roadName(info.param));
                         });

} // namespace
