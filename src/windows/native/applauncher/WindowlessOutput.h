#pragma once

#include "Log.h"
#include "TextOutput.h"
#include "tstrings.h"

#include <windows.h>

// The failure and trace sinks of the windowless launcher, which has no console of its own.
namespace windowless {

// The failure's plain line, on standard error when that is usable (with the trace: after the
// trace's report) and in a message box titled with the launcher's name. The box comes only where a
// user can see it: on a window station nobody sees it would wait forever.
class FailureLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override;
};

// The debug trace: to standard error when it is usable, else to the console of the process that
// started the launcher, else to the debugger. Chosen at the first write.
TextOutput& traceOutput();

// A handle that writes go somewhere through: a file, a pipe or a character device.
bool isUsable(HANDLE handle);

// The launcher's file name without its extension ("Hello" for "C:\Apps\Hello.exe").
tstring boxTitle(const tstring& launcherPath);

// Whether this process's window station is the one shown to the user.
bool desktopVisible();

} // namespace windowless
