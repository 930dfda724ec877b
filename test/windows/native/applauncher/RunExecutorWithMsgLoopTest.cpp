#include "RunExecutorWithMsgLoop.h"

#include "../common/ExecutorChild.h"
#include "Executor.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "Toolbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::LogCapture;
using executorchild::ChildScope;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

const std::wstring self = testsupport::selfPath();

// An error report widens its UTF-8 text byte by byte; this undoes that.
// The job the restart road puts its child into.
OwnedHandle killOnCloseJob() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
        throw std::runtime_error("cannot make the job");
    }
    return job;
}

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
    const OwnedHandle job = killOnCloseJob();
    Executor exec(self);
    exec.setVisible(true).setJobObject(job.get()).setSuspended(true).setInheritHandles(true);
    if (ignoreInterrupt) {
        exec.setProcessCreatedCallback([](HANDLE) { enableConsoleCtrlHandler(); });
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

TEST(RunExecutorWithMsgLoopTest, ReturnsTheExitCodeOfAChildRunLikeARestart) {
    // The callback makes this test process ignore CTRL+C; later children would inherit that.
    const auto restoreCtrlC = atEndOfScope([] { SetConsoleCtrlHandler(nullptr, FALSE); });
    const OwnedHandle job = killOnCloseJob();
    for (const std::uint32_t code : {0u, 3u, 300u, 0xC0000005u}) {
        testsupport::TempDir dir;
        const ChildScope child(dir / L"record", code);
        const LogCapture log;
        Executor exec(self);
        exec.setVisible(true)
            .setJobObject(job.get())
            .setSuspended(true)
            .setInheritHandles(true)
            .addArg(L"an arg")
            .setProcessCreatedCallback([](HANDLE) { enableConsoleCtrlHandler(); });

        EXPECT_EQ(RunExecutorWithMsgLoop::apply(exec), code);

        const std::vector<LogRecord> records = log.records();
        ASSERT_EQ(records.size(), 5u);
        EXPECT_THAT(records[0].message, StartsWith(L"CreateProcess[suspended][visible][inherit]("));
        EXPECT_NE(records[0].threadId, GetCurrentThreadId()) << "the child runs from a worker";
        EXPECT_EQ(records[4].functionName, L"RunExecutorWithMsgLoop::apply");
        EXPECT_EQ(records[4].threadId, GetCurrentThreadId());
        EXPECT_EQ(records[4].message,
                  L"Executor worker thread terminated. Exit code=" + std::to_wstring(code));
        const std::optional<executorchild::Record> record =
            executorchild::readRecord(dir / L"record");
        ASSERT_TRUE(record);
        EXPECT_THAT(record->argv, ElementsAre(self, L"an arg"));
    }
}

TEST(RunExecutorWithMsgLoopTest, MissingProgramIsReportedAndGivesOne) {
    testsupport::TempDir dir;
    const std::wstring missing = dir / L"missing.exe";
    const LogCapture log;

    EXPECT_EQ(RunExecutorWithMsgLoop::apply(Executor(missing)), 1u);

    const std::vector<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].levelName, L"ERROR");
    EXPECT_EQ(records[0].functionName, L"RunExecutorWithMsgLoop::run");
    EXPECT_THAT(records[0].message, StartsWith(L"Exception with message 'Executor.cpp("));
    EXPECT_THAT(records[0].message, HasSubstr(L") at Executor::startProcess(): CreateProcess(" +
                                              missing + L", " + missing +
                                              L") failed. System error ["));
    EXPECT_EQ(records[1].message, L"Executor worker thread terminated. Exit code=1");
}

// The console's CTRL+C reaches every process on it; the launcher must wait on and hand back the
// child's code. The unprotected launcher shows that the event does reach the launcher.
TEST(RunExecutorWithMsgLoopTest, LauncherOutlivesCtrlCAndReturnsTheChildsCode) {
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
