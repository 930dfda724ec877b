#include "RunExecutorWithMsgLoop.h"

#include "ErrorHandling.h"
#include "Log.h"
#include "OwnedHandle.h"

#include <cstdlib>
#include <exception>

namespace {

// Only a matter of speed (see apply): a signal that never comes costs this delay, never a hang.
constexpr DWORD workerStartWaitMs = 1000;

OwnedHandle createEvent() {
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "CreateEvent() failed",
                                 apiAddress(CreateEventW), error),
                        QV_SOURCE_POS);
    }
    return event;
}

// After a failed message loop the worker may still be inside the runner, which lives in the
// caller's frame; that frame may only unwind once the worker has ended.
void awaitWorkerOrExit(HANDLE worker, const std::exception_ptr& pending) {
    if (WaitForSingleObject(worker, INFINITE) != WAIT_FAILED) {
        return;
    }
    const DWORD error = GetLastError();
    if (pending) {
        try {
            std::rethrow_exception(pending);
        } catch (const std::runtime_error& e) {
            reportError(QV_SOURCE_POS, e);
        } catch (...) {
            reportUnknownError(QV_SOURCE_POS);
        }
    }
    reportError(QV_SOURCE_POS,
                makeError(SysError(tstrings::TextBuilder() << "WaitForSingleObject() failed",
                                   apiAddress(WaitForSingleObject), error),
                          QV_SOURCE_POS));
    // Nothing tells when the worker is done with the runner, so no unwinding at all.
    std::exit(1);
}

} // namespace

RunExecutorWithMsgLoop::RunExecutorWithMsgLoop(const Executor& exec)
    : executor(exec), exitCode(1), window(nullptr), windowSettled(createEvent()),
      workerStarted(createEvent()) {}

void RunExecutorWithMsgLoop::createWindow() {
    window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "CreateWindowEx() failed",
                                 apiAddress(CreateWindowExW), error),
                        QV_SOURCE_POS);
    }
}

// The worker waits for this before it posts; it must come whether the window was made or not.
void RunExecutorWithMsgLoop::settleWindow() {
    if (SetEvent(windowSettled.get())) {
        return;
    }
    const DWORD error = GetLastError();
    reportError(QV_SOURCE_POS, makeError(SysError(tstrings::TextBuilder() << "SetEvent() failed",
                                                  apiAddress(SetEvent), error),
                                         QV_SOURCE_POS));
    // The worker would wait for the window forever, and this thread for the worker.
    std::exit(1);
}

std::uint32_t RunExecutorWithMsgLoop::apply(const Executor& exec) {
    RunExecutorWithMsgLoop runner(exec);
    const OwnedHandle worker(CreateThread(nullptr, 0, workerThreadProc, &runner, 0, nullptr));
    if (!worker) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "CreateThread() failed",
                                 apiAddress(CreateThread), error),
                        QV_SOURCE_POS);
    }
    // Made while the child starts: the first window of a process can cost tens of milliseconds
    // (Wine starts its window system and, under the common-controls manifest, loads comctl32 and
    // uxtheme). Loading them holds the loader lock, which a new thread needs to start running, so
    // the window waits until the worker runs.
    WaitForSingleObject(runner.workerStarted.get(), workerStartWaitMs);
    try {
        runner.createWindow();
    } catch (const std::runtime_error& e) {
        // The child runs all the same: without a window there is only nothing to pump, and its
        // exit code is still the result.
        reportError(QV_SOURCE_POS, e);
    }
    runner.settleWindow();
    if (runner.window == nullptr) {
        awaitWorkerOrExit(worker.get(), nullptr);
    } else {
        runner.pumpMessages(worker.get());
    }
    QV_TRACE("Executor worker thread terminated. Exit code=" << runner.exitCode);
    return runner.exitCode;
}

void RunExecutorWithMsgLoop::pumpMessages(HANDLE worker) {
    MSG message;
    for (;;) {
        const BOOL result = GetMessageW(&message, window, 0, 0);
        if (result == 0) {
            break;
        }
        if (result == -1) {
            const DWORD error = GetLastError();
            const auto failure =
                makeError(SysError(tstrings::TextBuilder() << "GetMessage() failed",
                                   apiAddress(GetMessageW), error),
                          QV_SOURCE_POS);
            awaitWorkerOrExit(worker, std::make_exception_ptr(failure));
            throw failure;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Posting the quit message is the worker's last use of the runner, so from here a failure
    // may unwind at once.
    if (WaitForSingleObject(worker, INFINITE) == WAIT_FAILED) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "WaitForSingleObject() failed",
                                 apiAddress(WaitForSingleObject), error),
                        QV_SOURCE_POS);
    }
}

void RunExecutorWithMsgLoop::run() {
    // Not checked: the calling thread waits for it only so long.
    SetEvent(workerStarted.get());
    try {
        exitCode = executor.execAndWaitForExit();
    } catch (const std::runtime_error& e) {
        reportError(QV_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(QV_SOURCE_POS);
    }
    if (WaitForSingleObject(windowSettled.get(), INFINITE) == WAIT_FAILED) {
        const DWORD error = GetLastError();
        reportError(QV_SOURCE_POS,
                    makeError(SysError(tstrings::TextBuilder() << "WaitForSingleObject() failed",
                                       apiAddress(WaitForSingleObject), error),
                              QV_SOURCE_POS));
        // Without knowing whether a window will exist there is no safe way to end the loop.
        std::exit(1);
    }
    if (window == nullptr) {
        // No loop to end: the calling thread just waits for this thread.
        return;
    }
    if (PostMessageW(window, WM_QUIT, 0, 0)) {
        return;
    }
    const DWORD error = GetLastError();
    reportError(QV_SOURCE_POS,
                makeError(SysError(tstrings::TextBuilder() << "PostMessage(WM_QUIT) failed",
                                   apiAddress(PostMessageW), error),
                          QV_SOURCE_POS));
    // The main thread would wait for the quit message forever.
    std::exit(1);
}

DWORD WINAPI RunExecutorWithMsgLoop::workerThreadProc(LPVOID runner) {
    static_cast<RunExecutorWithMsgLoop*>(runner)->run();
    return 0;
}

void enableConsoleCtrlHandler() {
    if (!SetConsoleCtrlHandler(nullptr, TRUE)) {
        const DWORD error = GetLastError();
        throw makeError(
            SysError(tstrings::TextBuilder() << "SetConsoleCtrlHandler(NULL, TRUE) failed",
                     apiAddress(SetConsoleCtrlHandler), error),
            QV_SOURCE_POS);
    }
}
