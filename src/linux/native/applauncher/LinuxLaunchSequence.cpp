// The Linux mechanism of the launch sequence. There is one road, in this process; but the
// runtime's JLI_Launch executes the launcher again (same process, its real path) with the JVM's
// argument list when LD_LIBRARY_PATH names another runtime's libjvm.so folder. A marker set right
// before the call tells that start from any other.
#include "LaunchSequence.h"

#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"

#include <unistd.h>

#include <new>
#include <string>

namespace {

const ImageLayout linuxLayout = {1, "lib/app", "lib/runtime", "lib/libjli.so", false};

// "{pid}:{length of the launcher path}:{launcher path}:{runtime library path}". A process the
// application starts inherits it, but has another process id.
const char runtimeStartMarkerName[] = "QUORVEL_LAUNCHER_JLI_START";

tstring markerValue(const tstring& launcherPath, const tstring& jliPath) {
    return std::to_string(getpid()) + ":" + std::to_string(launcherPath.size()) + ":" +
           launcherPath + ":" + jliPath;
}

// The runtime library a marker names, when it names this process and this launcher.
bool readMarker(const tstring& marker, const tstring& launcherPath, tstring& jliPath) {
    const std::size_t pidEnd = marker.find(':');
    if (pidEnd == tstring::npos || marker.substr(0, pidEnd) != std::to_string(getpid())) {
        return false;
    }
    const std::size_t lengthEnd = marker.find(':', pidEnd + 1);
    if (lengthEnd == tstring::npos ||
        marker.substr(pidEnd + 1, lengthEnd - pidEnd - 1) != std::to_string(launcherPath.size())) {
        return false;
    }
    const std::size_t pathStart = lengthEnd + 1;
    const std::size_t pathEnd = pathStart + launcherPath.size();
    if (marker.compare(pathStart, launcherPath.size(), launcherPath) != 0 ||
        pathEnd >= marker.size() || marker[pathEnd] != ':') {
        return false;
    }
    jliPath = marker.substr(pathEnd + 1);
    return !jliPath.empty();
}

} // namespace

namespace launchplatform {

const ImageLayout& imageLayout() {
    return linuxLayout;
}

const char* libSearchVarName() {
    return nullptr;
}

void prepareProcess() {}

std::unique_ptr<Jvm> takeRuntimeRestart(const tstring& launcherPath) {
    const tstring marker = SysInfo::getEnvVariable(std::nothrow, runtimeStartMarkerName, tstring());
    SysInfo::unsetEnvVariable(runtimeStartMarkerName);
    tstring jliPath;
    if (marker.empty() || !readMarker(marker, launcherPath, jliPath)) {
        return nullptr;
    }
    QV_TRACE("Started again by the runtime: its arguments go to JLI_Launch unchanged");
    auto jvm = std::make_unique<Jvm>();
    jvm->setJvmLibPath(jliPath);
    for (tstring& arg : SysInfo::getCommandArgs(SysInfo::IncludeProgramName)) {
        jvm->addArgument(std::move(arg));
    }
    return jvm;
}

void launchInProcess(Jvm& jvm, const LaunchOptions& options) {
    jvm.addEnvVariable(runtimeStartMarkerName,
                       markerValue(SysInfo::getProcessModulePath(), jvm.getJvmLibPath()));
    jvm.launch(options);
}

void restartInChild(const tstring&, const LaunchOptions&) {
    throw makeError("No restart on this platform", QV_SOURCE_POS);
}

} // namespace launchplatform
