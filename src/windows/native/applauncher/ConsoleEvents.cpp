#include "ConsoleEvents.h"

#include "ErrorHandling.h"
#include "OwnedHandle.h"

namespace {

// Read by the handler, which the system calls on a thread of its own; set before the handler is
// installed.
OwnedHandle& awaitedChild() {
    static OwnedHandle child;
    return child;
}

OwnedHandle waitableCopy(HANDLE process) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, SYNCHRONIZE,
                         FALSE, 0)) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "DuplicateHandle() failed",
                                 apiAddress(DuplicateHandle), error),
                        QV_SOURCE_POS);
    }
    return OwnedHandle(copy);
}

} // namespace

ConsoleEventAction consoleEventAction(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return ConsoleEventAction::LeaveToChild;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return ConsoleEventAction::AwaitChild;
    default:
        return ConsoleEventAction::PassOn;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (consoleEventAction(event)) {
    case ConsoleEventAction::LeaveToChild:
        return TRUE;
    case ConsoleEventAction::AwaitChild:
        // Not checked: a failed wait can only let the system end this process sooner.
        WaitForSingleObject(awaitedChild().get(), INFINITE);
        return TRUE;
    case ConsoleEventAction::PassOn:
        break;
    }
    return FALSE;
}

void leaveConsoleEventsToChild(HANDLE child) {
    awaitedChild() = waitableCopy(child);
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "SetConsoleCtrlHandler() failed",
                                 apiAddress(SetConsoleCtrlHandler), error),
                        QV_SOURCE_POS);
    }
}
