#pragma once

#include "JvmLauncher.h"
#include "LaunchOptions.h"

class TextOutput;

#include <cstdarg>

// The runtime bridge: plain procedural code without exceptions. Failure comes back as null or as
// a result code, and the bridge prints its own debug lines.

// JLI_Launch of the runtime's launcher library.
typedef int (*JliLaunchFunc)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion,
                             const char* dotversion, const char* pname, const char* lname,
                             unsigned char javaargs, unsigned char cpwildcard, unsigned char javaw,
                             int ergo);

// Always consumes the handle. The block comes from malloc (release it with free); null when it
// could not be made. The size goes to *size unless that is null. Debug lines go to debugOutput,
// or to stderr when it is null.
JvmlLauncherData* createJvmlLauncherData(const JvmlLauncherAPI* api, JvmlLauncherHandle handle,
                                         int* size, TextOutput* debugOutput);

// Sets the block's environment variables, then calls jliLaunch as the options ask; returns its
// result.
int startJvm(const JvmlLauncherData* data, JliLaunchFunc jliLaunch, const LaunchOptions& options);

// One line "{file name}:{line}: {message}" on the output (stderr when it is null), only while
// QUORVEL_DEBUG is "true".
void printDebugMessage(TextOutput* output, const char* file, int line, const char* format, ...)
#if defined(__clang__)
    __attribute__((format(printf, 4, 5)))
#elif defined(__GNUC__)
    __attribute__((format(gnu_printf, 4, 5)))
#endif
    ;

// The bridge's platform half. Its texts are aligned copies, never the block's own.
namespace jvmlauncherlib {
// False when the system refused to set the variable.
bool setEnvVariable(const tchar* name, const tchar* value);
// A UTF-8 copy from malloc (release it with free), or null.
char* utf8Copy(const tchar* text);
// The same for a text in the encoding the runtime gets its arguments in.
char* utf8CopyOfArgument(const char* text);
// The text printf would write, in a buffer from malloc (release it with free), or null. Formatted
// by the system's own C runtime: the launcher then needs no formatter of its own.
char* formatCopy(const char* format, std::va_list args);
} // namespace jvmlauncherlib
