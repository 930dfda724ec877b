// The windowless launcher's entry point: the console launcher's launch, with the runtime told that
// no console exists and with sinks that reach a user who has none.
#include "JvmLauncherLib.h"
#include "LaunchSequence.h"
#include "WinLaunchSequence.h"
#include "WindowlessOutput.h"
#include "app.h"

#include <windows.h>

#include <new>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    setJvmLaunchWindowless(true);
    setDebugOutput(&windowless::traceOutput());
    handStdHandlesToRestartedChild();
    static windowless::FailureLogAppender failureSink;
    return app::launch(std::nothrow, launchApp, &failureSink, &windowless::traceOutput());
}
