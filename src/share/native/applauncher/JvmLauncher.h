#pragma once

#include "CfgFile.h"
#include "ClassDataArchive.h"
#include "LaunchOptions.h"
#include "tstrings.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// The flat launch data block; laid out without padding (see JliLaunchData::initJvmlLauncherData).
#pragma pack(push, 1)
struct JvmlLauncherData {
    char* jliLibPath;
    std::int32_t jliLaunchArgc;
    std::int32_t envVarCount;
    char** jliLaunchArgv;
    tchar** envVarNames;
    tchar** envVarValues;
};
#pragma pack(pop)

typedef void* JvmlLauncherHandle;

typedef void (*JvmlLauncherAPI_CloseHandleFunc)(JvmlLauncherHandle);
typedef std::int32_t (*JvmlLauncherAPI_GetJvmlLauncherDataSizeFunc)(JvmlLauncherHandle);
typedef JvmlLauncherData* (*JvmlLauncherAPI_InitJvmlLauncherDataFunc)(JvmlLauncherHandle, void*,
                                                                      std::int32_t);

struct JvmlLauncherAPI {
    JvmlLauncherAPI_CloseHandleFunc closeHandle;
    JvmlLauncherAPI_GetJvmlLauncherDataSizeFunc getJvmlLauncherDataSize;
    JvmlLauncherAPI_InitJvmlLauncherDataFunc initJvmlLauncherData;
};

// Exported from the launcher executable by this name. The table is constant and lives as long as
// the process.
// clang-format off
#if defined(_WIN32)
__declspec(dllexport)
#endif
const JvmlLauncherAPI* jvmLauncherGetAPI(void);
// clang-format on

} // extern "C"

static_assert(sizeof(JvmlLauncherData) == 40, "the block header is 40 bytes");

// Everything starting the virtual machine needs: the runtime's launcher library, the argument
// list (element 0 is the launcher's own path) and the environment to set first.
class Jvm {
public:
    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    Jvm& setJvmLibPath(const tstring& path);
    const tstring& getJvmLibPath() const { return jvmLibPath; }
    Jvm& addArgument(tstring arg);
    Jvm& addEnvVariable(const tstring& name, const tstring& value);
    Jvm& setClassDataArchive(ClassDataArchive::Settings settings);
    // The application's single-instance id; empty for none.
    Jvm& setSingleInstanceId(tstring id);
    const tstring& getSingleInstanceId() const { return singleInstanceId; }
    Jvm& initFromConfigFile(const CfgFile& cfgFile);
    // For a configuration about to be dropped: its values move into the arguments.
    Jvm& initFromConfigFile(CfgFile&& cfgFile);
    void setEnvVariables() const;
    // Whether a JVM option asks for a splash screen. The JVM reads options only before the main
    // module, class or jar, so an application argument never counts; nor does any argument of a
    // Jvm that initFromConfigFile did not fill.
    bool isWithSplash() const;
    const tstring_array& getArguments() const { return args; }

    JvmlLauncherHandle exportLauncher() const;
    void launch(const LaunchOptions& options) const;

private:
    // With the options inserted after the JVM options.
    JvmlLauncherHandle exportLauncher(const tstring_array& moreJvmOptions) const;
    Jvm& initFromConfigFile(CfgFile::PropertyMap app, CfgFile::PropertyMap javaOptions,
                            CfgFile::PropertyMap argOptions);

    tstring jvmLibPath;
    tstring_array args;
    tstring_array envVarNames;
    tstring_array envVarValues;
    // The arguments before the main module, class or jar.
    std::size_t jvmOptionCount = 0;
    ClassDataArchive::Settings classDataArchive;
    tstring singleInstanceId;
};
