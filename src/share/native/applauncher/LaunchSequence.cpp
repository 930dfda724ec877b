#include "LaunchSequence.h"

#include "AppLauncher.h"
#include "ArchiveMakerLaunch.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SingleInstance.h"
#include "SysInfo.h"

#include <new>

namespace {

// A launcher sets this to its own path for the child it restarts. The library search variable
// alone cannot stop a chain of restarts: an application folder with the path-list separator in
// its name never equals an entry. Every launcher that can restart removes it at start, so neither
// the JVM nor any process the application starts sees it.
const tchar restartMarkerName[] = QV_T("QUORVEL_LAUNCHER_RESTARTED");

// True when this process is the child that a launcher at the same path restarted.
bool takeRestartMarker(const tstring& launcherPath) {
    const tstring marker = SysInfo::getEnvVariable(std::nothrow, restartMarkerName, tstring());
    SysInfo::unsetEnvVariable(restartMarkerName);
    return marker == launcherPath;
}

// For a restarted child that still finds no entry naming its application folder. Its Jvm
// appends the folder for the runtime, as on any launch without it; taking off the copy the parent
// appended gives the runtime the parent's amended value, with the folder once.
void dropInheritedPathAmendment(const tstring& varName, const tstring& appDir) {
    const tstring value = SysInfo::getEnvVariable(std::nothrow, varName, tstring());
    const tstring amendment = FileUtils::pathListSeparator + appDir;
    if (tstrings::endsWith(value, amendment)) {
        SysInfo::setEnvVariable(varName, value.substr(0, value.size() - amendment.size()));
    }
}

tstring imageRootOf(const tstring& launcherPath, int launcherDepth) {
    tstring root = FileUtils::dirname(launcherPath);
    for (int i = 0; i < launcherDepth; ++i) {
        root = FileUtils::dirname(root);
    }
    return root;
}

// The name a second start's lines give the application: the launcher's.
tstring appNameOf(const tstring& launcherPath, bool hasExtension) {
    const tstring name = FileUtils::basename(launcherPath);
    return hasExtension ? FileUtils::stripExtension(name) : name;
}

// False when the running instance took this start's arguments: this start is done.
bool enterInstance(const Jvm& jvm, const tstring& launcherPath, bool restarted,
                   std::unique_ptr<SingleInstance>& instance) {
    const tstring& id = jvm.getSingleInstanceId();
    if (id.empty()) {
        return true;
    }
    if (restarted) {
        instance = SingleInstance::takeFromParent(id);
        if (instance) {
            return true;
        }
    }
    const ImageLayout& layout = launchplatform::imageLayout();
    instance = SingleInstance::enter(id, appNameOf(launcherPath, layout.launcherNameHasExtension));
    return instance != nullptr;
}

[[noreturn]] void restartInChild(std::unique_ptr<Jvm> jvm, const tstring& launcherPath,
                                 const LaunchOptions& options) {
    jvm->setEnvVariables();
    jvm.reset();
    SysInfo::setEnvVariable(restartMarkerName, launcherPath);
    launchplatform::restartInChild(launcherPath, options);
}

} // namespace

void launchApp(const LaunchOptions& options) {
    launchplatform::prepareProcess();

    const tstring launcherPath = SysInfo::getProcessModulePath();
    if (std::unique_ptr<Jvm> jvm = launchplatform::takeRuntimeRestart(launcherPath)) {
        launchplatform::launchInProcess(*jvm, options);
        return;
    }
    if (makeArchiveIfAsked(launcherPath, options)) {
        return;
    }
    const ImageLayout& layout = launchplatform::imageLayout();
    const tstring imageRoot = imageRootOf(launcherPath, layout.launcherDepth);
    const tstring appDir = FileUtils::joinPath(imageRoot, layout.appDir);
    const tchar* const libSearchVarName = launchplatform::libSearchVarName();

    AppLauncher appLauncher;
    appLauncher.setImageRootDir(imageRoot)
        .addJvmLibCandidate(layout.jvmLib)
        .setAppDir(appDir)
        .setLibSearchVarName(libSearchVarName != nullptr ? libSearchVarName : QV_T(""))
        .setLauncherNameHasExtension(layout.launcherNameHasExtension)
        .setDefaultRuntimeDir(FileUtils::joinPath(imageRoot, layout.defaultRuntimeDir));

    std::unique_ptr<SingleInstance> instance;
    if (libSearchVarName == nullptr) {
        std::unique_ptr<Jvm> jvm = appLauncher.createJvmLauncher();
        if (!enterInstance(*jvm, launcherPath, false, instance)) {
            return;
        }
        if (instance) {
            instance->serve();
        }
        launchplatform::launchInProcess(*jvm, options);
        return;
    }
    const bool restarted = takeRestartMarker(launcherPath);
    const bool appDirInPath = appLauncher.appDirInLibSearchPath();
    if (restarted && !appDirInPath) {
        QV_TRACE("Restarted, yet no " << libSearchVarName << " entry names " << appDir
                                      << "; not restarting again");
        dropInheritedPathAmendment(libSearchVarName, appDir);
    }
    std::unique_ptr<Jvm> jvm = appLauncher.createJvmLauncher();
    // On the restart road the parent decides, before any child exists; the child serves.
    if (!enterInstance(*jvm, launcherPath, restarted, instance)) {
        return;
    }
    if (!appDirInPath && !restarted) {
        if (instance) {
            instance->handToChild();
        }
        restartInChild(std::move(jvm), launcherPath, options);
    }
    if (instance) {
        instance->serve();
    }
    launchplatform::launchInProcess(*jvm, options);
}
