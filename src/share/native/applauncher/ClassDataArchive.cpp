#include "ClassDataArchive.h"

#include "ArchiveFiles.h"
#include "ArchiveInputs.h"
#include "ArchiveJob.h"
#include "ArchiveRecord.h"
#include "ArchiveText.h"
#include "CacheFiles.h"
#include "CfgFile.h"
#include "DetachedProcess.h"
#include "FileUtils.h"
#include "Log.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

using archivetext::standAside;

const tchar userCacheDirMacro[] = QV_T("$USERCACHEDIR");
// From this release on the runtime maps an AOT cache.
const int aotRelease = 24;

tstring expandArchivePath(const tstring& configured) {
    tstring path = configured;
    if (path.find(userCacheDirMacro) != tstring::npos) {
        path = tstrings::replace(path, userCacheDirMacro, CacheFiles::userCacheDir());
    }
    if (FileUtils::isRelativePath(path)) {
        standAside("", path, " is not an absolute path");
    }
    // The runtime gets its arguments in an encoding that may lack some of the path's characters.
    const std::string encoded = tstrings::toRuntimeEncoding(path);
    if (std::count(encoded.begin(), encoded.end(), '?') !=
        std::count(path.begin(), path.end(), QV_T('?'))) {
        standAside("", path, " cannot be handed to the runtime");
    }
    if (CacheFiles::stamp(path).kind == CacheFiles::Stamp::Folder) {
        standAside("", path, " is a folder");
    }
    return path;
}

// The main class, or -m and the module, or -jar and the jar: what the runtime's making run needs
// of what follows the options; the application's arguments stay out.
std::size_t mainPartSize(const tstring_array& jvmArgs, std::size_t jvmOptionCount) {
    if (jvmOptionCount >= jvmArgs.size()) {
        return 0;
    }
    const tstring& first = jvmArgs[jvmOptionCount];
    const bool takesValue = first == QV_T("-m") || first == QV_T("-jar");
    return std::min<std::size_t>(takesValue ? 2 : 1, jvmArgs.size() - jvmOptionCount);
}

tstring_array makingRun(const ArchiveInputs& inputs, const ClassDataArchive::Settings& settings,
                        const tstring_array& jvmArgs, std::size_t jvmOptionCount,
                        const tstring& list, const tstring& made) {
    const auto optionsEnd = jvmArgs.begin() + static_cast<std::ptrdiff_t>(jvmOptionCount);
    tstring_array run(jvmArgs.begin(), optionsEnd);
    const tstring_array making =
        ClassDataArchive::makeArguments(inputs.featureVersion(), list, made, settings.makeOptions);
    run.insert(run.end(), making.begin(), making.end());
    run.insert(run.end(), optionsEnd,
               optionsEnd + static_cast<std::ptrdiff_t>(mainPartSize(jvmArgs, jvmOptionCount)));
    return run;
}

std::string stateOf(const ArchiveFiles& files) {
    std::string state = CacheFiles::readOwn(files.state, 512);
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r')) {
        state.pop_back();
    }
    return state;
}

} // namespace

ClassDataArchive::Settings ClassDataArchive::Settings::from(const CfgFile& cfgFile) {
    Settings settings;
    const CfgFile::PropertyMap& app = cfgFile.sectionProperties(CfgFile::secApplication);
    const auto archive = app.find(CfgFile::propAppClassDataArchive);
    if (archive == app.end()) {
        return settings;
    }
    settings.archive = CfgFile::lastValue(*archive);
    const auto optionsOf = [&cfgFile](const CfgFile::SectionKey& section) {
        const CfgFile::PropertyMap& properties = cfgFile.sectionProperties(section);
        const auto found = properties.find(CfgFile::propJavaOptions);
        return found == properties.end() ? tstring_array() : found->second;
    };
    settings.useOptions = optionsOf(CfgFile::secAppCdsJavaOptions);
    settings.makeOptions = optionsOf(CfgFile::secAppCdsGenerateCacheJavaOptions);
    return settings;
}

ClassDataArchive::ClassDataArchive(tstring_array options) : options(std::move(options)) {}

ClassDataArchive::~ClassDataArchive() = default;

std::unique_ptr<ClassDataArchive> ClassDataArchive::prepare(const Settings& settings,
                                                            const tstring& jvmLibPath,
                                                            const tstring_array& jvmArgs,
                                                            std::size_t jvmOptionCount) {
    if (settings.archive.empty() || jvmOptionCount == 0 || jvmOptionCount > jvmArgs.size()) {
        return nullptr;
    }
    try {
        const tstring configured = expandArchivePath(settings.archive);
        const ArchiveInputs inputs = ArchiveInputs::describe(
            jvmLibPath, jvmArgs, jvmOptionCount, settings.useOptions, settings.makeOptions);
        const ArchiveFiles files(configured, inputs.text());
        // Nothing is read there, or made, unless only the user can write to it.
        const tstring folder = FileUtils::dirname(configured);
        CacheFiles::createFolders(folder);
        CacheFiles::requireOwnFolder(folder);
        if (ArchiveRecord::isCurrent(files.archive, files.record, inputs.text())) {
            // Its time tells which archives were used last.
            CacheFiles::touch(files.record);
            QV_TRACE("Class-data archive \"" << files.archive << "\": using it");
            return std::make_unique<ClassDataArchive>(
                useArguments(inputs.featureVersion(), files.archive, settings.useOptions));
        }
        // One that could not be made is not tried again; one made and damaged since is, as is
        // one whose state file is damaged.
        if (CacheFiles::stamp(files.state).kind != CacheFiles::Stamp::Missing) {
            const std::string state = stateOf(files);
            if (state == "making" || state.compare(0, 7, "failed:") == 0) {
                standAside(tstrings::TextBuilder() << "the archive \"" << files.archive
                                                   << "\" was tried already: " << state);
            }
            CacheFiles::remove(files.state);
        }
        ArchiveFiles::requireRoom(configured);

        ArchiveJob job;
        job.id = CacheFiles::uniqueName();
        const tstring list = files.startFile(job.id, ArchiveFiles::listKind);
        const tstring jobPath = files.startFile(job.id, ArchiveFiles::jobKind);
        auto recording =
            std::make_unique<ClassDataArchive>(recordArguments(inputs.featureVersion(), list));
        // The claim first: files of a start without one are left over.
        recording->claim = CacheFiles::Claim::create(
            files.startFile(job.id, ArchiveFiles::claimKind), inputs.text());
        recording->startFiles = {list, jobPath};
        try {
            // The runtime can write its record where the launcher could make it.
            CacheFiles::writeNew(list, std::string());
            job.token = DetachedProcess::randomToken();
            job.launcher = jvmArgs.front();
            job.configured = configured;
            job.inputs = inputs.text();
            job.jvmLib = jvmLibPath;
            job.makeArgs = makingRun(inputs, settings, jvmArgs, jvmOptionCount, list,
                                     files.startFile(job.id, ArchiveFiles::tmpKind));
            CacheFiles::writeNew(jobPath, job.serialize());
        } catch (...) {
            recording->dropRecording();
            throw;
        }
        recording->launcher = job.launcher;
        recording->request = ArchiveJob::request(ArchiveJob::Wait, job.token, jobPath);
        QV_TRACE("Class-data archive \"" << files.archive << "\": recording in \"" << list << "\"");
        return recording;
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive standing aside: " << archivetext::reasonOf(e));
    }
    return nullptr;
}

bool ClassDataArchive::startMaker() {
    if (request.empty()) {
        return true;
    }
    try {
        DetachedProcess::start(launcher, ArchiveJob::requestVariable, request);
        return true;
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive standing aside: no process to make it: "
                 << archivetext::reasonOf(e));
    }
    dropRecording();
    return false;
}

void ClassDataArchive::dropRecording() {
    for (const tstring& path : startFiles) {
        CacheFiles::remove(path);
    }
    if (claim) {
        claim->remove();
        claim.reset();
    }
    options.clear();
    request.clear();
}

tstring_array ClassDataArchive::useArguments(int featureVersion, const tstring& path,
                                             const tstring_array& extra) {
    tstring_array arguments;
    if (featureVersion >= aotRelease) {
        arguments = {QV_T("-XX:AOTCache=") + path, QV_T("-Xlog:aot*=off"), QV_T("-Xlog:cds*=off")};
    } else {
        arguments = {QV_T("-XX:SharedArchiveFile=") + path, QV_T("-Xshare:auto"),
                     QV_T("-Xlog:cds*=off")};
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Every release records a class list: the AOT training run (-XX:AOTMode=record) writes its
// configuration as the JVM exits, which costs a start some 3.7 x a plain one (JDK 25, measured).
tstring_array ClassDataArchive::recordArguments(int, const tstring& list) {
    return {QV_T("-XX:DumpLoadedClassList=") + list};
}

// From 24 on the static archive also holds the classes linked ahead of time: the JVM maps it as
// its AOT cache, as fast as one made by a training run (JDK 25: 266 against 257 ms, measured).
tstring_array ClassDataArchive::makeArguments(int featureVersion, const tstring& list,
                                              const tstring& made, const tstring_array& extra) {
    tstring_array arguments = {QV_T("-Xshare:dump"), QV_T("-XX:SharedClassListFile=") + list,
                               QV_T("-XX:SharedArchiveFile=") + made};
    if (featureVersion >= aotRelease) {
        arguments.push_back(QV_T("-XX:+AOTClassLinking"));
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}
