// Usage: qv-launch-frame-probe <routine> [errno value]
// Routines: returns, qverror, runtime-error (sets errno first), int, bad-alloc.
// Exits with what app::launch returns; 2 for an unknown routine.

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "app.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

// Filled by main before the launch and read by throwsRuntimeError, since routines take no
// arguments.
int errnoValue = 0;

void returns() {}

void throwsQvError() {
    throw makeError("Failed to launch JVM", QV_SOURCE_POS);
}

void throwsRuntimeError() {
    // Set directly before the throw so that no other call of the routine can change errno in
    // between.
    errno = errnoValue;
    throw std::runtime_error("plain runtime error");
}

void throwsInt() {
    throw 42;
}

void throwsBadAlloc() {
    throw std::bad_alloc();
}

} // namespace

int main() {
    // Without the program name, the routine is args[0] and the errno value args[1].
    const tstring_array args = SysInfo::getCommandArgs(SysInfo::ExcludeProgramName);
    if (args.empty()) {
        return 2;
    }
    if (args.size() > 1) {
        // Text that is not a number gives 0.
        errnoValue = std::atoi(tstrings::toUtf8(args[1]).c_str());
    }
    const struct {
        const tchar* name;
        void (*routine)();
    } routines[] = {{QV_T("returns"), returns},
                    {QV_T("qverror"), throwsQvError},
                    {QV_T("runtime-error"), throwsRuntimeError},
                    {QV_T("int"), throwsInt},
                    {QV_T("bad-alloc"), throwsBadAlloc}};
    for (const auto& r : routines) {
        if (args[0] == r.name) {
            // The launch result becomes the exit code. The null means that no extra sink for the
            // last error is passed.
            return app::launch(std::nothrow, r.routine, nullptr);
        }
    }
    // Differs from the 0 and 1 that the tests expect of app::launch, so a mistyped routine name is
    // not taken for a failed launch.
    return 2;
}
