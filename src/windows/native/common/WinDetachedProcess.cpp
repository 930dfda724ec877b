/*
 * Starts other programs that have no console and no standard handles, and hands them one setting
 * through an environment variable. start() creates the child and leaves it to itself, while run()
 * waits for it up to a limit and gives its exit code; both set the variable in this process just
 * long enough for createDetached() to pass the environment on. The macro has to come before the
 * first include, since <cstdlib> declares rand_s() only with it.
 */
#define _CRT_RAND_S
#include "DetachedProcess.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "OwnedHandle.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The variable is set around the creation only: the child's copy of the environment holds it.
class ScopedVariable {
public:
    ScopedVariable(const tstring& name, const tstring& value) : name(name) {
        if (!SetEnvironmentVariableW(name.c_str(), value.c_str())) {
            throwLastError(GetLastError(), "SetEnvironmentVariable() failed",
                           apiAddress(SetEnvironmentVariableW), QV_SOURCE_POS);
        }
    }
    // Removes the variable instead of restoring an earlier value, so the name must be one this
    // process does not use itself.
    ~ScopedVariable() { SetEnvironmentVariableW(name.c_str(), nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    tstring name;
};

// Standard handles that are none: with STARTF_USESTDHANDLES the child gets no console's and
// no pipe of the start's, which would keep a caller reading the start's output waiting.
OwnedHandle createDetached(const tstring& program, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    // The quotes keep a path with spaces one argument; the string is a local, writable one because
    // CreateProcessW may change its command line.
    tstring commandLine = QV_T("\"") + program + QV_T("\"");
    PROCESS_INFORMATION info{};
    const DWORD common = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | IDLE_PRIORITY_CLASS;
    BOOL created = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                  common | flags, nullptr, nullptr, &startup, &info);
    // A job of someone else's that allows no breakaway: the process stays in it.
    if (!created && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 &&
        GetLastError() == ERROR_ACCESS_DENIED) {
        created = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                 common | (flags & ~CREATE_BREAKAWAY_FROM_JOB), nullptr, nullptr,
                                 &startup, &info);
    }
    if (!created) {
        throwLastError(GetLastError(), "CreateProcess() failed", apiAddress(CreateProcessW),
                       QV_SOURCE_POS);
    }
    CloseHandle(info.hThread);
    return OwnedHandle(info.hProcess);
}

} // namespace

namespace DetachedProcess {

void start(const tstring& program, const tstring& name, const tstring& value) {
    const ScopedVariable variable(name, value);
    createDetached(program, CREATE_BREAKAWAY_FROM_JOB);
}

int run(const tstring& program, const tstring& name, const tstring& value, unsigned timeoutMs) {
    OwnedHandle process;
    {
        const ScopedVariable variable(name, value);
        process = createDetached(program, 0);
    }
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        // TerminateProcess() only asks for the end; this wait makes sure that the child is gone
        // before the caller goes on.
        WaitForSingleObject(process.get(), INFINITE);
        return -1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        throwLastError(GetLastError(), "GetExitCodeProcess() failed",
                       apiAddress(GetExitCodeProcess), QV_SOURCE_POS);
    }
    // Clearing the top bit keeps -1 for the time-out: 0xC0000005 becomes 0x40000005, and even
    // 0xFFFFFFFF becomes 0x7FFFFFFF.
    return static_cast<int>(code & 0x7fffffff);
}

void lowerPriority() {
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
}

std::string randomToken() {
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word != 4; ++word) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            throw makeError("No random numbers", QV_SOURCE_POS);
        }
        // Highest digit first and with leading zeros, so each word gives eight digits and the
        // token has 32: 0x2A becomes "0000002a".
        for (int shift = 28; shift >= 0; shift -= 4) {
            token += digits[(value >> shift) & 0xF];
        }
    }
    return token;
}

} // namespace DetachedProcess
