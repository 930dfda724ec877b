// The launcher executable's entry point.
#include "LaunchSequence.h"
#include "app.h"

#include <new>

int main() {
    return app::launch(
        std::nothrow, [] { launchApp(LaunchOptions()); }, nullptr);
}
