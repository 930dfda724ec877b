// The launcher executable's console entry point.
#include "LaunchSequence.h"
#include "app.h"

#include <new>

int wmain(int, wchar_t*[]) {
    return app::launch(
        std::nothrow, [] { launchApp(LaunchOptions()); }, nullptr);
}
