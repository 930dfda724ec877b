// CTRL+C goes to every process on a console, and under Wine a "new" console does not keep the
// event from other processes: this program runs alone (its folder is a serial one). Wine sends no
// other console event (GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT): ConsoleEventsTest
// calls the handler for those.
#include "../../common/ExecutorChild.h"
#include "ConsoleEvents.h"
#include "Executor.h"
#include "Log.h"
#include "OwnedHandle.h"
#include "RunExecutorWithMsgLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::wstring self = testsupport::selfPath();

// Roles of this program for the CTRL+C test: a launcher that runs an interrupter the way the
// restart road runs its child, on a console of their own.
constexpr wchar_t kRole[] = L"QV_MSGLOOP_TEST_ROLE";
constexpr wchar_t kLauncherPid[] = L"QV_MSGLOOP_TEST_LAUNCHER_PID";
constexpr UINT kInterrupted = 42;
constexpr UINT kNotInterrupted = 41;

HANDLE interruptSeen = nullptr;

BOOL WINAPI noteInterrupt(DWORD event) {
    if (event == CTRL_C_EVENT) {
        SetEvent(interruptSeen);
    }
    return TRUE;
}

[[noreturn]] void interruptConsole() {
    const OwnedHandle launcher(
        OpenProcess(SYNCHRONIZE, FALSE,
                    std::wcstoul(testsupport::envValue(kLauncherPid).c_str(), nullptr, 10)));
    interruptSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(noteInterrupt, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const bool seen = WaitForSingleObject(interruptSeen, 10000) == WAIT_OBJECT_0;
    // The launcher gets the same event on a thread of its own: give it time to end on it.
    WaitForSingleObject(launcher.get(), 2000);
    ExitProcess(seen ? kInterrupted : kNotInterrupted);
}

[[noreturn]] void launchInterrupter(bool ignoreInterrupt) {
    // The ignore flag is inherited: start from the default whatever the test process set.
    SetConsoleCtrlHandler(nullptr, FALSE);
    // This runs before main(), when the standard streams may not be set up yet.
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(&quiet);
    SetEnvironmentVariableW(kRole, L"interrupter");
    SetEnvironmentVariableW(kLauncherPid, std::to_wstring(GetCurrentProcessId()).c_str());
    const OwnedHandle job = executorchild::killOnCloseJob();
    Executor exec(self);
    exec.setVisible(true).setJobObject(job.get()).setSuspended(true).setInheritHandles(true);
    if (ignoreInterrupt) {
        exec.setProcessCreatedCallback([](HANDLE child) { leaveConsoleEventsToChild(child); });
    }
    ExitProcess(RunExecutorWithMsgLoop::apply(exec));
}

bool actInRoleIfAsked() {
    const std::wstring role = testsupport::envValue(kRole);
    if (role == L"interrupter") {
        interruptConsole();
    }
    if (role == L"launcher" || role == L"unprotected launcher") {
        launchInterrupter(role == L"launcher");
    }
    return false;
}

const bool inRole = actInRoleIfAsked();

// The console's CTRL+C reaches every process on it; the launcher must wait on and hand back the
// child's code. The unprotected launcher shows that the event does reach the launcher.
TEST(ConsoleCtrlTest, LauncherOutlivesCtrlCAndReturnsTheChildsCode) {
    const struct {
        const wchar_t* role;
        bool survives;
    } cases[] = {{L"launcher", true}, {L"unprotected launcher", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.role));
        const executorchild::ScopedEnv role(kRole, c.role);
        std::wstring commandLine = L"\"" + self + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                   CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info));
        const OwnedHandle launcher(info.hProcess);
        const OwnedHandle thread(info.hThread);
        if (WaitForSingleObject(launcher.get(), 30000) != WAIT_OBJECT_0) {
            TerminateProcess(launcher.get(), 1);
            FAIL() << "the launcher did not end";
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(launcher.get(), &exitCode);
        if (c.survives) {
            EXPECT_EQ(exitCode, kInterrupted) << kNotInterrupted << " means no CTRL+C was seen";
        } else {
            EXPECT_NE(exitCode, kInterrupted);
        }
    }
}

} // namespace
