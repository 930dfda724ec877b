#include "ArchiveMakerLaunch.h"

#include "ArchiveJob.h"
#include "ArchiveMaker.h"
#include "ArchiveText.h"
#include "DetachedProcess.h"
#include "JvmLauncher.h"
#include "LaunchSequence.h"
#include "Log.h"
#include "SysInfo.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

// JDK 17 ends the process itself once it has made the archive, JDK 25 returns from JLI_Launch;
// either way the waiting process publishes only a finished archive. No error is reported: nobody
// sees this process, and a windowless launcher's message box would hold it until its time is up.
[[noreturn]] void runMaking(const ArchiveJob& job, const LaunchOptions& options) {
    Jvm jvm;
    jvm.setJvmLibPath(job.jvmLib);
    for (const tstring& arg : job.makeArgs) {
        jvm.addArgument(arg);
    }
    try {
        launchplatform::launchInProcess(jvm, options);
        std::exit(0);
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive: the making run failed: " << archivetext::reasonOf(e));
    }
    std::exit(2);
}

} // namespace

bool makeArchiveIfAsked(const tstring& launcherPath, const LaunchOptions& options) {
    const tstring request =
        SysInfo::getEnvVariable(std::nothrow, ArchiveJob::requestVariable, tstring());
    if (request.empty()) {
        return false;
    }
    SysInfo::unsetEnvVariable(ArchiveJob::requestVariable);
    ArchiveRequest taken;
    try {
        taken = ArchiveJob::take(request, launcherPath);
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive: request ignored: " << archivetext::reasonOf(e));
        return false;
    }
    if (taken.stage == ArchiveJob::Make) {
        runMaking(taken.job, options);
    }
    DetachedProcess::lowerPriority();
    const tstring makeRequest = ArchiveJob::request(ArchiveJob::Make, taken.job.token, taken.path);
    ArchiveMaker::make(taken.job, taken.path, [&launcherPath, &makeRequest]() {
        return DetachedProcess::run(launcherPath, ArchiveJob::requestVariable, makeRequest,
                                    ArchiveMaker::makeTimeoutMs);
    });
    return true;
}
