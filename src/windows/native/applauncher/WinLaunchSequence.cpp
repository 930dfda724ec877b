// The Windows mechanism of the launch sequence: preloading for the in-process road, and the child
// in a kill-on-close job for the restart road.
#include "LaunchSequence.h"

#include "ConsoleEvents.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "Executor.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "LastError.h"
#include "Log.h"
#include "OwnedHandle.h"
#include "PreloadDll.h"
#include "RunExecutorWithMsgLoop.h"
#include "SysInfo.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

const ImageLayout windowsLayout = {0, L"app", L"runtime", L"bin\\jli.dll", true};

// Null for a handle this process does not have: the child then has none either.
OwnedHandle inheritableStdHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return OwnedHandle();
    }
    return OwnedHandle(copy);
}

OwnedHandle createKillOnCloseJob() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        throwLastError(GetLastError(), "CreateJobObject() failed", apiAddress(CreateJobObjectW),
                       QV_SOURCE_POS);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    static_assert(sizeof limits == 144, "the extended limit information is 144 bytes");
    // Processes the child starts stay out of the job and outlive the launcher.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK |
                                              JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        throwLastError(GetLastError(), "SetInformationJobObject() failed",
                       apiAddress(SetInformationJobObject), QV_SOURCE_POS);
    }
    return job;
}

} // namespace

namespace launchplatform {

const ImageLayout& imageLayout() {
    return windowsLayout;
}

const wchar_t* libSearchVarName() {
    return L"PATH";
}

void prepareProcess() {
    AllowSetForegroundWindow(ASFW_ANY);
}

std::unique_ptr<Jvm> takeRuntimeRestart(const tstring&) {
    return nullptr;
}

void launchInProcess(Jvm& jvm, const LaunchOptions& options) {
    const tstring binDir = FileUtils::dirname(jvm.getJvmLibPath());
    // Not checked: each preload makes the library's folder searchable by itself.
    SetDllDirectoryW(binDir.c_str());
    QV_TRACE("SetDllDirectory to: " << binDir);

    // Declared in the reverse of the release order: splash screen library, then jli.dll.
    const std::unique_ptr<Dll> jliDll = preloadDll(jvm.getJvmLibPath());
    std::unique_ptr<Dll> splashDll;
    if (jvm.isWithSplash()) {
        // Loaded only for its dependencies' sake and released again before the launch.
        const std::unique_ptr<Dll> jvmDll =
            preloadDll(FileUtils::joinPath(binDir, L"server\\jvm.dll"));
        splashDll = preloadDll(FileUtils::joinPath(binDir, L"splashscreen.dll"));
    }
    jvm.launch(options);
}

void restartInChild(const tstring& launcherPath, const LaunchOptions& options) {
    // Never closed here: it closes with this process, and kill-on-close then ends the child.
    // On an exception before the exit it closes while the stack unwinds, with the same effect.
    const OwnedHandle job = createKillOnCloseJob();

    Executor executor(launcherPath);
    executor.setVisible(true).setJobObject(job.get()).setSuspended(true).setInheritHandles(true);
    for (const tstring& arg : SysInfo::getCommandArgs(SysInfo::ExcludeProgramName)) {
        executor.addArg(arg);
    }
    executor.setProcessCreatedCallback([](HANDLE child) { leaveConsoleEventsToChild(child); });
    // Like the job, held until this process ends.
    std::array<OwnedHandle, 3> stdHandles;
    if (options.stdHandlesToChild) {
        stdHandles = {inheritableStdHandle(STD_INPUT_HANDLE),
                      inheritableStdHandle(STD_OUTPUT_HANDLE),
                      inheritableStdHandle(STD_ERROR_HANDLE)};
        executor.setStdHandles(stdHandles[0].get(), stdHandles[1].get(), stdHandles[2].get());
    }

    const std::uint32_t exitCode = RunExecutorWithMsgLoop::apply(executor);
    std::exit(static_cast<int>(exitCode));
}

} // namespace launchplatform
