#pragma once

#include "LaunchOptions.h"
#include "tstrings.h"

#include <memory>

class Jvm;

// Where an image's parts lie, as relative paths in the platform's own spelling.
struct ImageLayout {
    // How many folders the launcher sits below the image root.
    int launcherDepth;
    const tchar* appDir;
    const tchar* defaultRuntimeDir;
    // The runtime's launcher library, below the runtime folder.
    const tchar* jvmLib;
    // Whether the launcher's name ends in an extension that its configuration's name drops.
    bool launcherNameHasExtension;
};

// The launch routine of every entry point: resolves the image, picks the road and starts the JVM
// through the platform's mechanism as the options ask. Hand it to app::launch.
void launchApp(const LaunchOptions& options);

// What the launch sequence asks its platform for.
namespace launchplatform {

const ImageLayout& imageLayout();
// The variable along which the runtime's libraries are searched and which must list the
// application folder for an in-process launch; null where the launcher has only that road.
const tchar* libSearchVarName();
void prepareProcess();
// The Jvm for a start that the runtime itself made by executing the launcher again; null for any
// other start.
std::unique_ptr<Jvm> takeRuntimeRestart(const tstring& launcherPath);
void launchInProcess(Jvm& jvm, const LaunchOptions& options);
// Runs the launcher at launcherPath as a child with this process's arguments and ends this
// process with the child's exit code.
[[noreturn]] void restartInChild(const tstring& launcherPath, const LaunchOptions& options);

} // namespace launchplatform
