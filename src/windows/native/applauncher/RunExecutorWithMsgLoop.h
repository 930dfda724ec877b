#pragma once

#include "Executor.h"
#include "OwnedHandle.h"

#include <windows.h>

#include <cstdint>

// Runs an Executor's child on a worker thread while the calling thread pumps window messages.
class RunExecutorWithMsgLoop {
public:
    // The child's exit code, or 1 when the child could not be started or waited for. Without a
    // window (reported in the trace) it waits for the child without pumping.
    static std::uint32_t apply(const Executor& exec);

private:
    explicit RunExecutorWithMsgLoop(const Executor& exec);
    void createWindow();
    void settleWindow();
    // Until the worker's quit message, then until the worker has ended.
    void pumpMessages(HANDLE worker);
    void run();
    static DWORD WINAPI workerThreadProc(LPVOID runner);

    const Executor& executor;
    std::uint32_t exitCode;
    // Made by the calling thread while the worker already starts the child; the worker reads it
    // only once windowSettled is signalled, and then finds null if making it failed.
    HWND window;
    OwnedHandle windowSettled;
    OwnedHandle workerStarted;
};

// Makes this process ignore CTRL_C_EVENT; the child keeps its own handling.
void enableConsoleCtrlHandler();
