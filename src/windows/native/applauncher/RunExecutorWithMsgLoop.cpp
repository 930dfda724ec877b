#include "RunExecutorWithMsgLoop.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "Log.h"
#include "ManualResetEvent.h"

namespace {

HWND createMessageWindow() {
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        throwLastError(GetLastError(), "CreateWindowEx() failed", apiAddress(CreateWindowExW),
                       QV_SOURCE_POS);
    }
    return window;
}

// Until the worker has ended, which may come before any message does.
void pumpMessagesUntilEnded(HWND window, HANDLE worker) {
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            return;
        }
        if (woken == WAIT_FAILED) {
            throwLastError(GetLastError(), "MsgWaitForMultipleObjects() failed",
                           apiAddress(MsgWaitForMultipleObjects), QV_SOURCE_POS);
        }
        MSG message;
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void awaitEnd(HANDLE worker) {
    if (WaitForSingleObject(worker, INFINITE) == WAIT_FAILED) {
        throwLastError(GetLastError(), "WaitForSingleObject() failed",
                       apiAddress(WaitForSingleObject), QV_SOURCE_POS);
    }
}

} // namespace

RunExecutorWithMsgLoop::RunExecutorWithMsgLoop(const Executor& exec)
    : executor(exec), exitCode(1), running(createManualResetEvent()) {}

std::uint32_t RunExecutorWithMsgLoop::apply(const Executor& exec) {
    const auto runner = std::make_shared<RunExecutorWithMsgLoop>(exec);
    const OwnedHandle worker = startWorker(runner);
    // The first window of a process can cost tens of milliseconds (Wine starts its window system
    // and, under the common-controls manifest, loads comctl32 and uxtheme), and loading them holds
    // the loader lock that a new thread needs before it runs: the child starts first. Not
    // checked: only a matter of speed, and the worker's end wakes it too.
    const HANDLE runningOrEnded[] = {runner->running.get(), worker.get()};
    WaitForMultipleObjects(2, runningOrEnded, FALSE, INFINITE);
    HWND window = nullptr;
    try {
        window = createMessageWindow();
    } catch (const std::runtime_error& e) {
        // The child runs all the same: without a window there is only nothing to pump.
        reportError(QV_SOURCE_POS, e);
    }
    if (window != nullptr) {
        pumpMessagesUntilEnded(window, worker.get());
    } else {
        awaitEnd(worker.get());
    }
    QV_TRACE("Executor worker thread terminated. Exit code=" << runner->exitCode);
    if (runner->failure) {
        std::rethrow_exception(runner->failure);
    }
    return runner->exitCode;
}

OwnedHandle
RunExecutorWithMsgLoop::startWorker(const std::shared_ptr<RunExecutorWithMsgLoop>& runner) {
    auto share = std::make_unique<std::shared_ptr<RunExecutorWithMsgLoop>>(runner);
    OwnedHandle worker(CreateThread(nullptr, 0, workerThreadProc, share.get(), 0, nullptr));
    if (!worker) {
        throwLastError(GetLastError(), "CreateThread() failed", apiAddress(CreateThread),
                       QV_SOURCE_POS);
    }
    // The worker's now.
    share.release();
    return worker;
}

void RunExecutorWithMsgLoop::run() {
    // Not checked: the calling thread also wakes when this thread ends.
    SetEvent(running.get());
    try {
        exitCode = executor.execAndWaitForExit();
    } catch (...) {
        // For the calling thread, which raises it again where the launch frame reports it.
        failure = std::current_exception();
    }
}

DWORD WINAPI RunExecutorWithMsgLoop::workerThreadProc(LPVOID share) {
    const std::unique_ptr<std::shared_ptr<RunExecutorWithMsgLoop>> runner(
        static_cast<std::shared_ptr<RunExecutorWithMsgLoop>*>(share));
    (*runner)->run();
    return 0;
}
