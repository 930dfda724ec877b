/*
 * Starts real child processes through Executor and checks what reaches them, what is logged and
 * what is left behind when a start fails. The program starts itself or a copy of itself: a
 * ChildScope sets environment variables that make the child write its arguments and window flags
 * to a file and exit with a chosen code, so the scope must exist before the start. The parent then
 * compares that file, the exit code and the captured traces with what it asked for. The failure
 * tests take the child's process id from its creation trace and check that no such child remains.
 */
#include "Executor.h"

#include "ErrorHandling.h"
#include "ExecutorChild.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using executorchild::ChildScope;
using executorchild::Record;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StartsWith;
using testsupport::LogCapture;

const std::wstring self = testsupport::selfPath();

// A child's first argument is the path it was started with, so the expected list begins with the
// program.
std::vector<std::wstring> argvOf(const std::wstring& program,
                                 const std::vector<std::wstring>& args) {
    std::vector<std::wstring> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Starts `program` with `args` and returns what the child's CommandLineToArgvW made of them.
std::vector<std::wstring> echoedArgv(const std::wstring& program,
                                     const std::vector<std::wstring>& args) {
    testsupport::TempDir dir;
    const ChildScope child(dir / L"record");
    const LogCapture quiet;
    Executor exec(program);
    for (const std::wstring& arg : args) {
        exec.addArg(arg);
    }
    // The child writes its record before it exits, so the file is complete once the wait is over.
    EXPECT_EQ(exec.execAndWaitForExit(), 0u);
    const std::optional<Record> record = executorchild::readRecord(dir / L"record");
    // A child that left no file yields a marker, so the comparison fails with a readable text
    // instead of reading an empty optional.
    return record ? record->argv : std::vector<std::wstring>{L"(the child recorded nothing)"};
}

// The PID of the child from "CreateProcess...(...) succeeded; PID={pid}".
DWORD pidOf(const std::wstring& createdTrace) {
    // The last occurrence counts, because the command line earlier in the trace could contain the
    // same text. The 6 skips "; PID=" itself; for "; PID=4321" the number read is 4321. Without a
    // match the result is 0.
    const std::size_t at = createdTrace.rfind(L"; PID=");
    return at == std::wstring::npos ? 0 : std::wcstoul(createdTrace.c_str() + at + 6, nullptr, 10);
}

TEST(ExecutorTest, ChildGetsBackEveryHardArgument) {
    const std::vector<std::wstring> args = {
        L"",
        L"C:\\My Dir\\",
        L"next",
        L"x\"y",
        L"\"a b\"",
        L"\"",
        L"\"\"",
        L"\\\"",
        L"a\\\\\"b",
        L"a\\\\\\\"b c",
        L"a b\\\\\\",
        L"\\\\server\\share\\",
        L"tab\there",
        L"\t",
        L" ",
        L"a\"b\"c d",
        L"-Dname=\u00e4\u00f6 \u0436 \U0001F600",
        L"",
    };
    EXPECT_THAT(echoedArgv(self, args), ElementsAreArray(argvOf(self, args)));
}

TEST(ExecutorTest, ChildGetsBackRandomArguments) {
    // The entries are strings, not characters, because U+1F600 takes two wchar_t on Windows and a
    // pick must not split the pair. The backslash stands twice so that runs of it are more
    // frequent.
    const std::vector<std::wstring> alphabet = {
        L" ", L"\t", L"\"", L"\\", L"\\", L"a", L"b", L"=", L"\u00e9", L"\u0436", L"\U0001F600"};
    std::mt19937 random(20240611);
    // All 200 arguments travel in one command line. With at most eight picks each, they stay far
    // below the 32,767 characters CreateProcess accepts, even when every quote gets a backslash.
    std::vector<std::wstring> args;
    for (int i = 0; i < 200; ++i) {
        std::wstring arg;
        // The length runs from 0 to 8, so empty arguments occur as well.
        for (unsigned length = random() % 9; length > 0; --length) {
            arg += alphabet[random() % alphabet.size()];
        }
        args.push_back(arg);
    }
    EXPECT_THAT(echoedArgv(self, args), ElementsAreArray(argvOf(self, args)));
}

// A program path with blanks goes quoted as argv[0] and unquoted as the application name.
TEST(ExecutorTest, DescribesEachStartAndPassesTheWindowFlags) {
    testsupport::TempDir dir;
    testsupport::makeDirs(dir / L"dir with space");
    const std::wstring program = dir / L"dir with space\\child x.exe";
    testsupport::copyFileOrThrow(self, program);
    const std::wstring quoted = L"\"" + program + L"\" x \"y z\"";

    const struct {
        bool suspended, visible, inherit;
        std::wstring description;
        // A child that is not made visible must be started with STARTF_USESHOWWINDOW and the show
        // value 0, which is SW_HIDE.
        bool hidden;
    } cases[] = {
        {false, false, false, L"CreateProcess(" + program + L", " + quoted + L")", true},
        {true, true, true,
         L"CreateProcess[suspended][visible][inherit](" + program + L", " + quoted + L")", false},
        {false, true, false, L"CreateProcess[visible](" + program + L", " + quoted + L")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.description));
        // The cases share one record path. Without the deletion, a child that wrote nothing would
        // pass with the record of the case before it.
        DeleteFileW((dir / L"record").c_str());
        const ChildScope child(dir / L"record");
        const LogCapture log;
        const std::uint32_t exitCode = Executor(program)
                                           .setSuspended(c.suspended)
                                           .setVisible(c.visible)
                                           .setInheritHandles(c.inherit)
                                           .addArg(L"x")
                                           .addArg(L"y z")
                                           .execAndWaitForExit();
        EXPECT_EQ(exitCode, 0u);

        const std::vector<std::wstring> traces = log.messages(LOG_TRACE);
        ASSERT_FALSE(traces.empty());
        // The process id is not known beforehand, so it is taken from the first trace and put into
        // the expected texts. This also proves that the end is reported for the same process that
        // was created.
        const DWORD pid = pidOf(traces.front());
        const std::wstring created = c.description + L" succeeded; PID=" + std::to_wstring(pid);
        const std::wstring ended =
            L"Process with PID=" + std::to_wstring(pid) + L" terminated. Exit code=0";
        // ElementsAre demands exactly these traces in this order, so a start that is not suspended
        // must not report a resume.
        if (c.suspended) {
            EXPECT_THAT(traces, ElementsAre(created, L"ResumeThread()", ended));
        } else {
            EXPECT_THAT(traces, ElementsAre(created, ended));
        }

        const std::optional<Record> record = executorchild::readRecord(dir / L"record");
        ASSERT_TRUE(record);
        EXPECT_THAT(record->argv, ElementsAre(program, L"x", L"y z"));
        EXPECT_EQ((record->startupFlags & STARTF_USESHOWWINDOW) != 0, c.hidden);
        EXPECT_EQ(record->showWindow, 0u) << "SW_HIDE, or unused without the flag";
    }
}

TEST(ExecutorTest, ReturnsTheFull32BitExitCode) {
    // The larger codes reveal a narrowed value: 300 cut to eight bits would be 44, and 0xC0000005
    // has its top bit set, so a signed value would turn negative. The trace must show it as
    // 3221225477.
    for (const std::uint32_t code : {0u, 3u, 300u, 0xC0000005u}) {
        testsupport::TempDir dir;
        const ChildScope child(dir / L"record", code);
        const LogCapture log;
        EXPECT_EQ(Executor(self).execAndWaitForExit(), code);
        EXPECT_THAT(log.messages(LOG_TRACE).back(),
                    testing::EndsWith(L" terminated. Exit code=" + std::to_wstring(code)));
    }
}

TEST(ExecutorTest, SuspendedChildIsInItsJobBeforeItRuns) {
    testsupport::TempDir dir;
    const ChildScope child(dir / L"record", 7);
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job);
    // Both variables start with the value that fails the test, so a callback that is not called
    // cannot go unnoticed.
    BOOL inJob = FALSE;
    bool ranEarly = true;
    const LogCapture log;
    const std::uint32_t exitCode = Executor(self)
                                       .setSuspended(true)
                                       .setJobObject(job.get())
                                       .setProcessCreatedCallback([&](HANDLE process) {
                                           IsProcessInJob(process, job.get(), &inJob);
                                           // The callback must come while the child is still
                                           // suspended, so no record may exist yet.
                                           ranEarly =
                                               testsupport::readFile(dir / L"record").has_value();
                                       })
                                       .execAndWaitForExit();
    EXPECT_EQ(exitCode, 7u);
    EXPECT_TRUE(inJob);
    EXPECT_FALSE(ranEarly);

    const std::vector<std::wstring> traces = log.messages(LOG_TRACE);
    // The four traces are the creation, the job assignment, the resume and the end. The callback
    // itself adds none.
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[1],
              L"AssignProcessToJobObject(PID=" + std::to_wstring(pidOf(traces[0])) + L")");
    EXPECT_EQ(traces[2], L"ResumeThread()");
}

// Fails the test if the child `pid` that this test program started is still there, and ends it.
void expectChildEnded(DWORD pid) {
    // The ended child's id may already name another process; only one whose parent is this
    // test program can be the child, and only that one may be ended here.
    const auto processes = testsupport::processSnapshot();
    // The snapshot holds every process by its id. A missing entry means that the child has ended,
    // which is the outcome wanted here.
    const auto found = processes.find(pid);
    if (found == processes.end() || found->second.parent != GetCurrentProcessId()) {
        return;
    }
    // This failure does not end the function, so the leftover is still terminated below and does
    // not outlive the test.
    ADD_FAILURE() << "the suspended child is still there";
    const OwnedHandle leftover(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (leftover) {
        TerminateProcess(leftover.get(), 1);
    }
}

// A child that was created but cannot be handed over must not stay behind, suspended in its job.
TEST(ExecutorTest, ChildIsEndedWhenItsJobOrCallbackFails) {
    // An event is a valid handle of the wrong kind: the process is created first, and only its
    // assignment to this "job" fails.
    const OwnedHandle notAJob(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(notAJob && job);
    const auto failingCallback = [](HANDLE) { throw makeError("callback failed", QV_SOURCE_POS); };

    const struct {
        const char* name;
        // The cases only borrow the handles; the two objects above own them and outlive the loop.
        HANDLE job;
        Executor::ProcessCreatedCallback callback;
        const char* error;
    } cases[] = {
        {"job assignment", notAJob.get(), nullptr, "AssignProcessToJobObject() failed"},
        {"callback", job.get(), failingCallback, "callback failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const ChildScope child(dir / L"record");
        const LogCapture log;
        // startProcess hands the thread out through this object. It must stay empty when the start
        // throws, or the caller would hold a thread of an ended child.
        OwnedHandle thread;
        std::string error = "(no error)";
        try {
            Executor(self)
                .setSuspended(true)
                .setJobObject(c.job)
                .setProcessCreatedCallback(c.callback)
                .startProcess(&thread);
        } catch (const QvErrorBase& e) {
            error = e.rawMessage();
        }
        EXPECT_THAT(error, StartsWith(c.error));
        EXPECT_FALSE(thread) << "no thread handle of a failed start";

        const std::vector<std::wstring> traces = log.messages(LOG_TRACE);
        ASSERT_FALSE(traces.empty());
        // The creation is traced before the step that fails, so the first trace names the child
        // even though startProcess returned nothing.
        expectChildEnded(pidOf(traces.front()));
        EXPECT_FALSE(testsupport::readFile(dir / L"record")) << "the child ran";
    }
}

// Takes each record, and throws on the first one, the trace of the child's creation.
class ThrowingOnceLog : public testsupport::LogCapture {
public:
    void append(const LogRecord& record) override {
        // The record is stored before the throw, because the test needs the process id in it to
        // look for the child.
        LogCapture::append(record);
        if (!thrown) {
            // The flag is set before throwing, so the records that follow, such as any written
            // while the failed start is cleaned up, are taken normally.
            thrown = true;
            throw makeError("the sink failed", QV_SOURCE_POS);
        }
    }

private:
    bool thrown = false;
};

TEST(ExecutorTest, ChildIsEndedWhenItsCreationTraceFails) {
    testsupport::TempDir dir;
    const ChildScope child(dir / L"record");
    const OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job);
    ThrowingOnceLog log;
    std::string error = "(no error)";
    try {
        // The sink throws when the process exists but nobody outside Executor has a handle to it,
        // so only Executor can end it.
        Executor(self).setSuspended(true).setJobObject(job.get()).startProcess();
    } catch (const QvErrorBase& e) {
        error = e.rawMessage();
    }
    EXPECT_EQ("the sink failed", error);

    const std::vector<std::wstring> traces = log.messages(LOG_TRACE);
    ASSERT_FALSE(traces.empty());
    EXPECT_THAT(traces.front(), testing::HasSubstr(L" succeeded; PID="));
    expectChildEnded(pidOf(traces.front()));
    EXPECT_FALSE(testsupport::readFile(dir / L"record")) << "the child ran";
}

} // namespace
