#pragma once

#include "tstrings.h"

#include <memory>

class Jvm;

// Turns the layout of an application image into a configured Jvm.
class AppLauncher {
public:
    AppLauncher();

    AppLauncher& setDefaultRuntimeDir(const tstring& v) {
        defaultRuntimeDir = v;
        return *this;
    }
    AppLauncher& setAppDir(const tstring& v) {
        appDir = v;
        return *this;
    }
    AppLauncher& setLibSearchVarName(const tstring& v) {
        libSearchVarName = v;
        return *this;
    }
    AppLauncher& setImageRootDir(const tstring& v) {
        imageRootDir = v;
        return *this;
    }
    // The configuration's name is the launcher's without its extension when it has one.
    AppLauncher& setLauncherNameHasExtension(bool v) {
        launcherNameHasExtension = v;
        return *this;
    }
    AppLauncher& addJvmLibCandidate(const tstring& v) {
        jvmLibCandidates.push_back(v);
        return *this;
    }

    std::unique_ptr<Jvm> createJvmLauncher() const;
    bool appDirInLibSearchPath() const;
    tstring cfgFilePath() const;

private:
    tstring_array launcherArgs;
    tstring launcherPath;
    tstring defaultRuntimeDir;
    tstring appDir;
    tstring libSearchVarName;
    tstring imageRootDir;
    tstring_array jvmLibCandidates;
    bool launcherNameHasExtension = true;
};
