/*
 * Builds a configured Jvm from the launcher's own path, its command line and the folders given
 * through the setters. createJvmLauncher finds the .cfg file, expands its macros, lets the start's
 * arguments and the JVM options file amend it, then picks the JVM library and hands the finished
 * configuration to the Jvm. The setters must have run before it, since it reads their values as
 * they stand. The launcher itself is not changed by the call, and errors leave as exceptions.
 */
#include "AppLauncher.h"

#include "CfgFile.h"
#include "ClassDataArchive.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "JvmOptionsFile.h"
#include "SingleInstance.h"
#include "Log.h"
#include "SysInfo.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// A relative app.runtime names a folder of the image, wherever the launcher is started from.
tstring findJvmLib(const CfgFile& cfgFile, const tstring& imageRootDir,
                   const tstring& defaultRuntimeDir, const tstring_array& jvmLibCandidates) {
    const CfgFile::PropertyMap& app = cfgFile.sectionProperties(CfgFile::secApplication);
    const auto runtime = app.find(CfgFile::propAppRuntime);
    tstring runtimeDir;
    if (runtime != app.end()) {
        runtimeDir = CfgFile::lastValue(*runtime);
        // With the image at "/opt/app", a runtime of "runtime" becomes "/opt/app/runtime", while
        // an absolute path stays as it is. The default folder below is not joined to the image, so
        // the caller has to give it in a usable form.
        if (FileUtils::isRelativePath(runtimeDir)) {
            runtimeDir = FileUtils::joinPath(imageRootDir, runtimeDir);
        }
    } else {
        runtimeDir = defaultRuntimeDir;
        QV_TRACE("Property \"" << CfgFile::propAppRuntime.text() << "\" not found in \""
                               << CfgFile::secApplication.text()
                               << "\" section of launcher config file."
                               << " Using Java runtime from \"" << runtimeDir << "\" directory");
    }
    // The candidates are tried in the order they were added and the first that exists wins, so the
    // preferred library must be added first.
    for (const tstring& candidate : jvmLibCandidates) {
        const tstring path = FileUtils::joinPath(runtimeDir, candidate);
        if (FileUtils::pathExists(path)) {
            return path;
        }
    }
    throw makeError(tstrings::TextBuilder()
                        << "Failed to find JVM in \"" << runtimeDir << "\" directory.",
                    QV_SOURCE_POS);
}

// Every macro goes in through this one call: each way of inserting into the map is code of its own.
void define(CfgFile::MacroMap& macros, const tstring& name, const tstring& value) {
    macros.emplace(name, value);
}

} // namespace

AppLauncher::AppLauncher()
    : launcherArgs(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName)),
      launcherPath(SysInfo::getProcessModulePath()) {}

// "Foo.exe" gives "Foo.cfg" in the application folder. Where launchers have no extension the whole
// name is kept, so "my.tool" gives "my.tool.cfg" and not "my.cfg".
tstring AppLauncher::cfgFilePath() const {
    const tstring launcherName = FileUtils::basename(launcherPath);
    const tstring name =
        (launcherNameHasExtension ? FileUtils::stripExtension(launcherName) : launcherName) +
        QV_T(".cfg");
    return FileUtils::joinPath(appDir, name);
}

std::unique_ptr<Jvm> AppLauncher::createJvmLauncher() const {
    const tstring cfgPath = cfgFilePath();
    QV_TRACE("Launcher config file path: \"" << cfgPath << "\"");

    CfgFile::MacroMap macros;
    define(macros, QV_T("$APPDIR"), appDir);
    define(macros, QV_T("$BINDIR"), FileUtils::dirname(launcherPath));
    define(macros, QV_T("$ROOTDIR"), imageRootDir);
    CfgFile loaded = CfgFile::load(cfgPath);
    // Asked only for a configuration that uses it, so that no other fails without APPDATA or HOME.
    const tstring userConfigDir = QV_T("$USERCONFIGDIR");
    if (loaded.anyValueHolds(userConfigDir)) {
        define(macros, userConfigDir, SysInfo::getUserConfigDir());
    }
    // The class path is needed only joined: a long one is never held as both list and text.
    CfgFile cfgFile = std::move(loaded).expandMacrosJoining(macros, CfgFile::secApplication,
                                                            CfgFile::propAppClasspath);
    // A start without arguments leaves the configured ones in place.
    if (!launcherArgs.empty()) {
        cfgFile.setValues(CfgFile::secArgOptions, CfgFile::propArguments, launcherArgs);
    }
    // Runs before anything below reads the configuration, so the archive settings, the instance id
    // and the Jvm see the options it adds.
    JvmOptionsFile::addOptionsTo(cfgFile, imageRootDir);

    auto jvm = std::make_unique<Jvm>();
    // Without a library search variable there is nothing to amend.
    if (!libSearchVarName.empty() && !appDirInLibSearchPath()) {
        const tstring current = SysInfo::getEnvVariable(std::nothrow, libSearchVarName, tstring());
        jvm->addEnvVariable(libSearchVarName, current + FileUtils::pathListSeparator + appDir);
    }
    jvm->setJvmLibPath(findJvmLib(cfgFile, imageRootDir, defaultRuntimeDir, jvmLibCandidates));
    // Goes in ahead of what the configuration brings, in the place a program's name has on a
    // command line.
    jvm->addArgument(launcherPath);
    jvm->setClassDataArchive(ClassDataArchive::Settings::from(cfgFile));
    jvm->setSingleInstanceId(SingleInstance::idFrom(cfgFile));
    // Must stay last: the move gives the configuration away, and the library path, archive
    // settings and instance id above are read from it.
    jvm->initFromConfigFile(std::move(cfgFile));
    return jvm;
}

// Compares whole entries, so "/opt/app/lib" in the variable does not count as "/opt/app". Both
// sides are lowered first, so case makes no difference.
bool AppLauncher::appDirInLibSearchPath() const {
    const tstring value =
        tstrings::toLower(SysInfo::getEnvVariable(std::nothrow, libSearchVarName, tstring()));
    const tstring_array entries = tstrings::split(value, tstring(1, FileUtils::pathListSeparator));
    return std::find(entries.begin(), entries.end(), tstrings::toLower(appDir)) != entries.end();
}
