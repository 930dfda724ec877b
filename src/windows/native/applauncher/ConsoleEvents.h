#pragma once

#include <windows.h>

// What the launcher does with a console event while its restarted child, which shares its
// console and gets every event too, runs.
enum class ConsoleEventAction {
    // Ctrl+C and Ctrl+Break: the child decides (the JVM prints its thread dump on Ctrl+Break).
    LeaveToChild,
    // Console close, logoff and shutdown: the system ends this process once the handler returns,
    // and the job then the child, so the handler returns only after the child has ended (or the
    // system, after its time-out, ends this process anyway).
    AwaitChild,
    // Any other event goes to the next handler.
    PassOn,
};

ConsoleEventAction consoleEventAction(DWORD event);

// Makes this process treat console events as consoleEventAction says, waiting for `child` where
// it waits. The handle is duplicated; the caller keeps its own.
void leaveConsoleEventsToChild(HANDLE child);

// The handler that leaveConsoleEventsToChild installs.
BOOL WINAPI onConsoleEvent(DWORD event);
