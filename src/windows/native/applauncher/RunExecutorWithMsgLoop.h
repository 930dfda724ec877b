#pragma once

#include "Executor.h"
#include "OwnedHandle.h"

#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>

// Runs an Executor's child on a worker thread while the calling thread pumps window messages.
class RunExecutorWithMsgLoop {
public:
    // The child's exit code. A failure to start or wait for the child is raised here, on the
    // calling thread. Without a window (reported in the trace) it waits for the child without
    // pumping.
    static std::uint32_t apply(const Executor& exec);

    explicit RunExecutorWithMsgLoop(const Executor& exec);

private:
    static OwnedHandle startWorker(const std::shared_ptr<RunExecutorWithMsgLoop>& runner);
    void run();
    static DWORD WINAPI workerThreadProc(LPVOID share);

    // The worker holds a share of the runner, so the calling thread may raise and unwind while
    // the worker still runs; hence the executor is a copy too.
    const Executor executor;
    std::uint32_t exitCode;
    std::exception_ptr failure;
    OwnedHandle running;
};
