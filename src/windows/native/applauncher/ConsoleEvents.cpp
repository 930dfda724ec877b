#include "ConsoleEvents.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "OwnedHandle.h"

namespace {

// Read by the handler, which the system calls on a thread of its own; set before the handler is
// installed. At namespace scope, so that no first-use guard (and the thread library's locks behind
// it) is linked into the launcher.
OwnedHandle awaitedChild;

OwnedHandle waitableCopy(HANDLE process) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, SYNCHRONIZE,
                         FALSE, 0)) {
        throwLastError(GetLastError(), "DuplicateHandle() failed", apiAddress(DuplicateHandle),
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
        WaitForSingleObject(awaitedChild.get(), INFINITE);
        return TRUE;
    case ConsoleEventAction::PassOn:
        break;
    }
    return FALSE;
}

void leaveConsoleEventsToChild(HANDLE child) {
    awaitedChild = waitableCopy(child);
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        throwLastError(GetLastError(), "SetConsoleCtrlHandler() failed",
                       apiAddress(SetConsoleCtrlHandler), QV_SOURCE_POS);
    }
}
