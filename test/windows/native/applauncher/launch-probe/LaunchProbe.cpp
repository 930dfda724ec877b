// Resolves the image it stands in and launches its runtime in-process, as the launcher's
// in-process road does. Exit code 0 after a launch that succeeded, 1 with the error on stderr.
#include "AppLauncher.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"
#include "TextOutput.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

int main() {
    const bool debug = SysInfo::getEnvVariable(std::nothrow, L"QUORVEL_DEBUG", L"") == L"true";
    StreamLogAppender toStderr(stdstreams::error());
    NopLogAppender discard;
    Logger::defaultLogger().setAppender(debug ? static_cast<LogAppender*>(&toStderr) : &discard);
    try {
        const tstring root = FileUtils::dirname(SysInfo::getProcessModulePath());
        AppLauncher launcher;
        launcher.setImageRootDir(root)
            .setAppDir(FileUtils::joinPath(root, L"app"))
            .setDefaultRuntimeDir(FileUtils::joinPath(root, L"runtime"))
            .setLibSearchVarName(L"PATH")
            .addJvmLibCandidate(L"bin\\jli.dll");
        const std::unique_ptr<Jvm> jvm = launcher.createJvmLauncher();
        // jli.dll's own dependencies lie beside it.
        SetDllDirectoryW(FileUtils::dirname(jvm->getJvmLibPath()).c_str());
        jvm->launch(LaunchOptions());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
