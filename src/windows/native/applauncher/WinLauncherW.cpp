// The windowless launcher's entry point: the console launcher's launch, with the runtime told that
// no console exists and with sinks that reach a user who has none.
#include "LaunchOptions.h"
#include "LaunchSequence.h"
#include "WindowlessOutput.h"
#include "app.h"

#include <windows.h>

#include <new>

namespace {

LaunchOptions windowlessLaunch() {
    LaunchOptions options;
    options.windowless = true;
    options.debugOutput = &windowless::traceOutput();
    // Its restarted child shares no console with it.
    options.stdHandlesToChild = true;
    return options;
}

// At namespace scope, so that no first-use guard (and the thread library's locks behind it) is
// linked into the launcher.
windowless::FailureLogAppender failureSink;

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return app::launch(
        std::nothrow, [] { launchApp(windowlessLaunch()); }, &failureSink,
        &windowless::traceOutput());
}
