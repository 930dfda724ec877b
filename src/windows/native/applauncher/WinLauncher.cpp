// The launcher executable: console entry point and launch sequence.
#include "AppLauncher.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "Executor.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "OwnedHandle.h"
#include "PreloadDll.h"
#include "RunExecutorWithMsgLoop.h"
#include "SysInfo.h"
#include "app.h"
#include "tstrings.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// A launcher sets this to its own path for the child it restarts. PATH alone cannot stop a chain
// of restarts: an application folder with ';' in its name never equals a PATH entry. Every
// launcher removes it at start, so neither the JVM nor any process the application starts sees it.
const wchar_t restartMarkerName[] = L"QUORVEL_LAUNCHER_RESTARTED";
const wchar_t pathVarName[] = L"PATH";

// True when this process is the child that a launcher at the same path restarted.
bool takeRestartMarker(const tstring& launcherPath) {
    const tstring marker = SysInfo::getEnvVariable(std::nothrow, restartMarkerName, tstring());
    if (!SetEnvironmentVariableW(restartMarkerName, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ENVVAR_NOT_FOUND) {
            throw makeError(SysError(tstrings::TextBuilder()
                                         << "SetEnvironmentVariable(" << restartMarkerName
                                         << ", NULL) failed",
                                     apiAddress(SetEnvironmentVariableW), error),
                            QV_SOURCE_POS);
        }
    }
    return marker == launcherPath;
}

// For a restarted child that still finds no PATH entry naming its application folder. Its Jvm
// appends the folder for the runtime, as on any launch without it; taking off the copy the parent
// appended gives the runtime the parent's amended PATH, with the folder once.
void dropInheritedPathAmendment(const tstring& appDir) {
    const tstring path = SysInfo::getEnvVariable(std::nothrow, pathVarName, tstring());
    const tstring amendment = FileUtils::pathListSeparator + appDir;
    if (tstrings::endsWith(path, amendment)) {
        SysInfo::setEnvVariable(pathVarName, path.substr(0, path.size() - amendment.size()));
    }
}

OwnedHandle createKillOnCloseJob() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "CreateJobObject() failed",
                                 apiAddress(CreateJobObjectW), error),
                        QV_SOURCE_POS);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    static_assert(sizeof limits == 144, "the extended limit information is 144 bytes");
    // Processes the child starts stay out of the job and outlive the launcher.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "SetInformationJobObject() failed",
                                 apiAddress(SetInformationJobObject), error),
                        QV_SOURCE_POS);
    }
    return job;
}

[[noreturn]] void restartInChild(std::unique_ptr<Jvm> jvm, const tstring& launcherPath) {
    jvm->setEnvVariables();
    jvm.reset();
    SysInfo::setEnvVariable(restartMarkerName, launcherPath);

    // Never closed here: it closes with this process, and kill-on-close then ends the child.
    // On an exception before the exit it closes while the stack unwinds, with the same effect.
    const OwnedHandle job = createKillOnCloseJob();

    Executor executor(launcherPath);
    executor.setVisible(true).setJobObject(job.get()).setSuspended(true).setInheritHandles(true);
    for (const tstring& arg : SysInfo::getCommandArgs(SysInfo::ExcludeProgramName)) {
        executor.addArg(arg);
    }
    executor.setProcessCreatedCallback([](HANDLE) { enableConsoleCtrlHandler(); });

    const std::uint32_t exitCode = RunExecutorWithMsgLoop::apply(executor);
    std::exit(static_cast<int>(exitCode));
}

void launchInProcess(const Jvm& jvm) {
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
            preloadDll(FileUtils::PathBuilder(binDir) << L"server" << L"jvm.dll");
        splashDll = preloadDll(FileUtils::PathBuilder(binDir) << L"splashscreen.dll");
    }
    jvm.launch();
}

void launchApp() {
    AllowSetForegroundWindow(ASFW_ANY);

    const tstring launcherPath = SysInfo::getProcessModulePath();
    const tstring imageRoot = FileUtils::dirname(launcherPath);
    const tstring appDir = FileUtils::PathBuilder(imageRoot) << L"app";

    const AppLauncher appLauncher =
        AppLauncher()
            .setImageRootDir(imageRoot)
            .addJvmLibCandidate(L"bin\\jli.dll")
            .setAppDir(appDir)
            .setLibSearchVarName(pathVarName)
            .setDefaultRuntimeDir(FileUtils::PathBuilder(imageRoot) << L"runtime");

    const bool restarted = takeRestartMarker(launcherPath);
    const bool appDirInPath = appLauncher.appDirInLibSearchPath();
    if (restarted && !appDirInPath) {
        QV_TRACE("Restarted, yet no PATH entry names " << appDir << "; not restarting again");
        dropInheritedPathAmendment(appDir);
    }
    std::unique_ptr<Jvm> jvm = appLauncher.createJvmLauncher();
    if (!appDirInPath && !restarted) {
        restartInChild(std::move(jvm), launcherPath);
    }
    launchInProcess(*jvm);
}

} // namespace

int wmain(int, wchar_t*[]) {
    return app::launch(std::nothrow, launchApp, nullptr);
}
