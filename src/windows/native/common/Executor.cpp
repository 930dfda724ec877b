/*
 * Starts a child process from the settings collected in an Executor and can wait for its exit
 * code. startProcess() creates the child, puts it into the job if one is set, runs the callback
 * and only then hands the process handle over; a failure on the way terminates the child.
 * execAndWaitForExit() builds on it, resuming a suspended child before it waits. A caller that
 * uses startProcess() directly with a suspended child has to take the thread handle, since nothing
 * is resumed there.
 */
#include "Executor.h"

#include "CommandLine.h"
#include "ErrorHandling.h"
#include "LastError.h"
#include "Log.h"
#include "Toolbox.h"

#include <utility>
#include <vector>

namespace {

// The exit code of a child that was created but never handed to a caller.
constexpr UINT kAbandonedExitCode = ERROR_PROCESS_ABORTED;

// Builds the text for the trace and the error message, such as
// CreateProcess[suspended][inherit](app, command line); a setting that is off adds nothing.
tstring describeStart(bool suspended, bool visible, bool inheritHandles, bool withStdHandles,
                      const tstring& appPath, const tstring& commandLine) {
    tstrings::TextBuilder text;
    text << "CreateProcess";
    if (suspended) {
        text << "[suspended]";
    }
    if (visible) {
        text << "[visible]";
    }
    if (inheritHandles) {
        text << "[inherit]";
    }
    if (withStdHandles) {
        text << "[stdhandles]";
    }
    text << "(" << appPath << ", " << commandLine << ")";
    return text.str();
}

// A child nobody will own must not stay behind, least of all suspended inside its job.
void terminateAbandoned(HANDLE process) {
    if (!TerminateProcess(process, kAbandonedExitCode)) {
        throwLastError(GetLastError(), "TerminateProcess() failed", apiAddress(TerminateProcess),
                       QV_SOURCE_POS);
    }
    // TerminateProcess only starts the termination.
    if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
        throwLastError(GetLastError(), "WaitForSingleObject() failed",
                       apiAddress(WaitForSingleObject), QV_SOURCE_POS);
    }
}

} // namespace

tstring Executor::commandLine() const {
    return CommandLine::compose(appPath, args);
}

OwnedHandle Executor::startProcess(OwnedHandle* thread) const {
    const tstring cmdline = commandLine();
    // CreateProcessW may write into its command line.
    std::vector<wchar_t> buffer(cmdline.begin(), cmdline.end());
    // The copied range holds the characters only, and CreateProcessW needs a terminated string.
    buffer.push_back(L'\0');

    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    DWORD creationFlags = suspended ? CREATE_SUSPENDED : 0;
    // SW_HIDE hides the first window of a GUI program, CREATE_NO_WINDOW keeps a console program
    // from getting a console window.
    if (!visible) {
        startupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startupInfo.wShowWindow = SW_HIDE;
        creationFlags |= CREATE_NO_WINDOW;
    }
    if (withStdHandles) {
        startupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startupInfo.hStdInput = stdHandles[0];
        startupInfo.hStdOutput = stdHandles[1];
        startupInfo.hStdError = stdHandles[2];
    }
    PROCESS_INFORMATION info{};

    const tstring description =
        describeStart(suspended, visible, inheritHandles, withStdHandles, appPath, cmdline);
    if (!CreateProcessW(appPath.c_str(), buffer.data(), nullptr, nullptr,
                        inheritHandles ? TRUE : FALSE, creationFlags, nullptr, nullptr,
                        &startupInfo, &info)) {
        // Saved before the message is built, which could change the last error.
        const DWORD error = GetLastError();
        throwLastError(error, tstrings::TextBuilder() << description << " failed",
                       apiAddress(CreateProcessW), QV_SOURCE_POS);
    }
    OwnedHandle process(info.hProcess);
    OwnedHandle primaryThread(info.hThread);
    // Armed before anything else that can fail, the trace included.
    bool handedOver = false;
    // Declared after the process handle, so it runs while that handle is still open.
    const auto endUnlessHandedOver = atEndOfScope([&process, &handedOver] {
        if (!handedOver) {
            terminateAbandoned(process.get());
        }
    });
    QV_TRACE(description << " succeeded; PID=" << info.dwProcessId);

    // A child created suspended has run no code yet, so it cannot start a process of its own
    // before it is in the job.
    if (jobHandle != nullptr) {
        QV_TRACE("AssignProcessToJobObject(PID=" << info.dwProcessId << ")");
        if (!AssignProcessToJobObject(jobHandle, process.get())) {
            throwLastError(GetLastError(), "AssignProcessToJobObject() failed",
                           apiAddress(AssignProcessToJobObject), QV_SOURCE_POS);
        }
    }
    if (processCreatedCallback) {
        processCreatedCallback(process.get());
    }
    // Only now, so that a failed start leaves the caller's thread owner as it was.
    if (thread != nullptr) {
        *thread = std::move(primaryThread);
    }
    // Must come before the return, which moves the handle out of process before the guard runs.
    handedOver = true;
    return process;
}

std::uint32_t Executor::execAndWaitForExit() const {
    OwnedHandle thread;
    // The thread handle is kept because ResumeThread() needs it.
    const OwnedHandle process = startProcess(&thread);
    if (suspended) {
        QV_TRACE("ResumeThread()");
        // The result is the previous suspend count, 1 for a child just created suspended; -1 means
        // failure.
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            const DWORD error = GetLastError();
            // The guard in startProcess() has already let go of the child, so a child that cannot
            // be resumed is ended here, as the exception leaves this block.
            const auto endChild = atEndOfScope([&process] { terminateAbandoned(process.get()); });
            throwLastError(error, tstrings::TextBuilder() << "ResumeThread() failed",
                           apiAddress(ResumeThread), QV_SOURCE_POS);
        }
    }
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        throwLastError(GetLastError(), "WaitForSingleObject() failed",
                       apiAddress(WaitForSingleObject), QV_SOURCE_POS);
    }
    DWORD exitCode = 0;
    // Asked only after the wait, since a running process would report STILL_ACTIVE (259) instead.
    if (!GetExitCodeProcess(process.get(), &exitCode)) {
        throwLastError(GetLastError(), "GetExitCodeProcess() failed",
                       apiAddress(GetExitCodeProcess), QV_SOURCE_POS);
    }
    const DWORD pid = GetProcessId(process.get());
    if (pid == 0) {
        throwLastError(GetLastError(), "GetProcessId() failed.", apiAddress(GetProcessId),
                       QV_SOURCE_POS);
    }
    QV_TRACE("Process with PID=" << pid << " terminated. Exit code=" << exitCode);
    return exitCode;
}
