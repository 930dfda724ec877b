#pragma once

#include "OwnedHandle.h"
#include "tstrings.h"

#include <array>
#include <cstdint>
#include <functional>

// Starts one program as a child process and, if asked, waits for its exit code.
class Executor {
public:
    typedef std::function<void(HANDLE process)> ProcessCreatedCallback;

    explicit Executor(const tstring& appPath) : appPath(appPath) {}

    Executor& setVisible(bool value) {
        visible = value;
        return *this;
    }
    Executor& setSuspended(bool value) {
        suspended = value;
        return *this;
    }
    Executor& setInheritHandles(bool value) {
        inheritHandles = value;
        return *this;
    }
    // Not owned: the caller keeps the job open for as long as it is used.
    Executor& setJobObject(HANDLE job) {
        jobHandle = job;
        return *this;
    }
    // The child's standard handles, which must be inheritable (and handles inherited). Without
    // them it gets the system's defaults, which reach a console child through its console only.
    Executor& setStdHandles(HANDLE input, HANDLE output, HANDLE error) {
        stdHandles = {input, output, error};
        withStdHandles = true;
        return *this;
    }
    Executor& addArg(const tstring& arg) {
        args.push_back(arg);
        return *this;
    }
    // Runs after the child is in its job and before a suspended child runs; an exception from it
    // ends the child and goes to the caller of startProcess().
    Executor& setProcessCreatedCallback(const ProcessCreatedCallback& callback) {
        processCreatedCallback = callback;
        return *this;
    }

    // When `thread` is given it receives the primary thread handle, else that handle is closed.
    OwnedHandle startProcess(OwnedHandle* thread = nullptr) const;
    std::uint32_t execAndWaitForExit() const;

private:
    tstring commandLine() const;

    bool visible = false;
    bool inheritHandles = false;
    bool suspended = false;
    bool withStdHandles = false;
    std::array<HANDLE, 3> stdHandles{};
    HANDLE jobHandle = nullptr;
    tstring_array args;
    tstring appPath;
    ProcessCreatedCallback processCreatedCallback;
};
