/*
 * Starts this same test program again as a child through RunExecutorWithMsgLoop::apply and checks
 * what the caller gets: the child's exit code, or the exception that stopped the launch. A
 * ChildScope has to be in place before apply, because it settles the record file and exit code the
 * child works with. A LogCapture opened just before the call collects the trace, whose thread ids
 * tell the worker's records from the caller's. Children that get a job from killOnCloseJob must
 * not outlive it, so the job is declared ahead of them.
 */
#include "RunExecutorWithMsgLoop.h"

#include "../common/ExecutorChild.h"
#include "ConsoleEvents.h"
#include "ErrorHandling.h"
#include "Executor.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "Toolbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using executorchild::ChildScope;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::LogCapture;

const std::wstring self = testsupport::selfPath();

TEST(RunExecutorWithMsgLoopTest, ReturnsTheExitCodeOfAChildRunLikeARestart) {
    // Console handlers belong to the whole process, so one left in place would still answer events
    // during later tests. One guard covers the four rounds.
    const auto removeHandler = atEndOfScope([] { SetConsoleCtrlHandler(onConsoleEvent, FALSE); });
    const OwnedHandle job = executorchild::killOnCloseJob();
    // 300 does not fit in a byte and 0xC0000005 does not fit in a positive int, so a narrowed or
    // signed code would show. The last one must be logged as 3221225477, not as a negative number.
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
            .setProcessCreatedCallback([](HANDLE child) { leaveConsoleEventsToChild(child); });

        EXPECT_EQ(RunExecutorWithMsgLoop::apply(exec), code);

        const std::vector<LogRecord> records = log.records();
        // The checks below index records 0 and 4, so any other count has to stop the test here.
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

// The worker's failure comes back to the caller, for the launch frame to show; only the trace
// line of the worker's end is logged on the way.
TEST(RunExecutorWithMsgLoopTest, FailureToRunTheChildIsRaisedToTheCaller) {
    testsupport::TempDir dir;
    const std::wstring missing = dir / L"missing.exe";
    // The callback is handed the child's handle, so this failure comes after the process was
    // created, whereas the missing program fails in CreateProcess itself.
    const auto failingCallback = [](HANDLE) { throw makeError("callback failed", QV_SOURCE_POS); };
    const struct {
        const char* name;
        Executor executor;
        std::string error;
    } cases[] = {
        {"missing program", Executor(missing),
         "CreateProcess(" + testsupport::narrow(missing) + ", " + testsupport::narrow(missing) +
             ") failed. System error ["},
        {"failing callback",
         Executor(self).setSuspended(true).setProcessCreatedCallback(failingCallback),
         "callback failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildScope child(dir / L"record");
        const LogCapture log;
        // Stays in place when apply returns normally, so the comparison below then fails with a
        // readable text.
        std::string error = "(nothing raised)";
        try {
            RunExecutorWithMsgLoop::apply(c.executor);
        } catch (const QvErrorBase& e) {
            // The raw message lacks the source position that what() puts in front, which would
            // defeat the StartsWith check.
            error = e.rawMessage();
        }

        EXPECT_THAT(error, StartsWith(c.error));
        const std::vector<LogRecord> records = log.records();
        ASSERT_FALSE(records.empty());
        // No child returned this 1: it is the code logged for a worker that ended by an error.
        EXPECT_EQ(records.back().message, L"Executor worker thread terminated. Exit code=1");
        EXPECT_EQ(records.back().threadId, GetCurrentThreadId());
        EXPECT_THAT(log.messages(LOG_ERROR), testing::IsEmpty()) << "reported before the frame";
    }
}

// A thread's CBT hook can refuse every window that thread would create.
LRESULT CALLBACK refuseWindows(int code, WPARAM wParam, LPARAM lParam) {
    // A nonzero answer to this code makes window creation fail; the other hook codes are passed on
    // untouched.
    if (code == HCBT_CREATEWND) {
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(RunExecutorWithMsgLoopTest, WithoutItsWindowItStillReturnsTheChildsExitCode) {
    // Hooks this thread only, the one that calls apply and so the one whose window is refused. The
    // child process is not affected.
    const HHOOK hook = SetWindowsHookExW(WH_CBT, refuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Without this, later tests on the same thread could create no window either.
    const auto unhook = atEndOfScope([hook] { UnhookWindowsHookEx(hook); });
    const OwnedHandle job = executorchild::killOnCloseJob();
    testsupport::TempDir dir;
    const ChildScope child(dir / L"record", 300);
    // Still running when the window fails: the result can only come from waiting for it.
    const executorchild::ScopedEnv sleep(executorchild::kSleepMs, L"300");
    const LogCapture log;

    EXPECT_EQ(RunExecutorWithMsgLoop::apply(Executor(self).setJobObject(job.get())), 300u);

    const std::vector<LogRecord> records = log.records();
    ASSERT_GE(records.size(), 2u);
    // Searched for by its text, since the position of this record among the others is not fixed
    // here.
    const auto windowError = std::find_if(records.begin(), records.end(), [](const LogRecord& r) {
        return r.message.find(L"CreateWindowEx() failed") != std::wstring::npos;
    });
    // Must stop the test when nothing was found, because the lines below dereference the iterator.
    ASSERT_NE(windowError, records.end()) << "the window did not fail, or its failure went unseen";
    EXPECT_EQ(windowError->levelName, L"ERROR");
    EXPECT_EQ(windowError->functionName, L"RunExecutorWithMsgLoop::apply");
    EXPECT_EQ(records.back().message, L"Executor worker thread terminated. Exit code=300");
    EXPECT_TRUE(executorchild::readRecord(dir / L"record"));
}

} // namespace
