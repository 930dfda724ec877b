#include "JvmLauncherLib.h"
#include "TextOutput.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool isDebugOn() {
    const char* value = std::getenv("QUORVEL_DEBUG");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

const char* fileNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

// The block's pointer arrays may start at any byte offset: read their entries bytewise.
const void* entryAt(const void* array, int index) {
    const void* entry = nullptr;
    std::memcpy(&entry, static_cast<const char*>(array) + index * sizeof entry, sizeof entry);
    return entry;
}

const char* narrowEntry(char* const* array, int index) {
    return static_cast<const char*>(entryAt(array, index));
}

// The block's texts may start at odd addresses, and the system's wide-string functions may assume
// alignment: the platform half gets a copy from malloc, read unit by unit, or null.
tchar* alignedTextEntry(tchar* const* array, int index) {
    const char* const text = static_cast<const char*>(entryAt(array, index));
    std::size_t units = 0; // the zero unit included
    tchar unit;
    do {
        std::memcpy(&unit, text + units * sizeof unit, sizeof unit);
        ++units;
    } while (unit != QV_T('\0'));
    void* const copy = std::malloc(units * sizeof(tchar));
    if (copy != nullptr) {
        std::memcpy(copy, text, units * sizeof(tchar));
    }
    return static_cast<tchar*>(copy);
}

// The runtime indexes argv as an array of pointers, which the block may put at any byte offset:
// it gets a copy from malloc, aligned for pointers, with the block's entries and the final null.
char** alignedArgv(const JvmlLauncherData* data) {
    const std::size_t entries = static_cast<std::size_t>(data->jliLaunchArgc) + 1;
    void* const copy = std::malloc(entries * sizeof(char*));
    if (copy != nullptr) {
        std::memcpy(copy, data->jliLaunchArgv, entries * sizeof(char*));
    }
    return static_cast<char**>(copy);
}

// The debug lines print every text as UTF-8, like the logger does, so one trace has one encoding
// (on a console, one that shows every character).
void printArgument(TextOutput* output, const JvmlLauncherData* data, int index) {
    if (!isDebugOn()) {
        return;
    }
    const char* const argument = narrowEntry(data->jliLaunchArgv, index);
    char* const utf8 = jvmlauncherlib::utf8CopyOfArgument(argument);
    printDebugMessage(output, __FILE__, __LINE__, "jli arg[%d]: [%s]", index,
                      utf8 != nullptr ? utf8 : argument);
    std::free(utf8);
}

void printEnvVariable(TextOutput* output, const JvmlLauncherData* data, int index) {
    if (!isDebugOn()) {
        return;
    }
    tchar* const name = alignedTextEntry(data->envVarNames, index);
    tchar* const value = alignedTextEntry(data->envVarValues, index);
    char* const utf8Name = name != nullptr ? jvmlauncherlib::utf8Copy(name) : nullptr;
    char* const utf8Value = value != nullptr ? jvmlauncherlib::utf8Copy(value) : nullptr;
    printDebugMessage(output, __FILE__, __LINE__, "env var[%d]: %s=[%s]", index,
                      utf8Name != nullptr ? utf8Name : "?", utf8Value != nullptr ? utf8Value : "?");
    std::free(utf8Name);
    std::free(utf8Value);
    std::free(name);
    std::free(value);
}

// A value that could not be copied must not reach the system as null, which removes the variable.
bool setEnvVariable(const JvmlLauncherData* data, int index) {
    tchar* const name = alignedTextEntry(data->envVarNames, index);
    tchar* const value = alignedTextEntry(data->envVarValues, index);
    const bool set =
        name != nullptr && value != nullptr && jvmlauncherlib::setEnvVariable(name, value);
    std::free(name);
    std::free(value);
    return set;
}

} // namespace

JvmlLauncherData* createJvmlLauncherData(const JvmlLauncherAPI* api, JvmlLauncherHandle handle,
                                         int* size, TextOutput* debugOutput) {
    if (handle == nullptr) {
        return nullptr;
    }
    JvmlLauncherData* result = nullptr;
    void* buffer = nullptr;
    const int needed = api->getJvmlLauncherDataSize(handle);
    if (needed > 0) {
        buffer = std::malloc(static_cast<std::size_t>(needed));
        if (buffer == nullptr) {
            printDebugMessage(debugOutput, __FILE__, __LINE__, "%s", std::strerror(errno));
        } else {
            result = api->initJvmlLauncherData(handle, buffer, needed);
            if (result != nullptr && size != nullptr) {
                *size = needed;
            }
        }
    }
    api->closeHandle(handle);
    if (result == nullptr) {
        std::free(buffer);
    }
    return result;
}

int startJvm(const JvmlLauncherData* data, JliLaunchFunc jliLaunch, const LaunchOptions& options) {
    TextOutput* const output = options.debugOutput;
    printDebugMessage(output, __FILE__, __LINE__, "jli lib: [%s]", data->jliLibPath);
    for (int i = 0; i < data->jliLaunchArgc; ++i) {
        printArgument(output, data, i);
    }
    for (int i = 0; i < data->envVarCount; ++i) {
        printEnvVariable(output, data, i);
    }
    for (int i = 0; i < data->envVarCount; ++i) {
        if (!setEnvVariable(data, i)) {
            printDebugMessage(output, __FILE__, __LINE__, "SetEnvironmentVariable(%d) failed", i);
        }
    }
    char** const argv = alignedArgv(data);
    if (argv == nullptr) {
        printDebugMessage(output, __FILE__, __LINE__, "%s", std::strerror(errno));
        return -1;
    }
    const int result = jliLaunch(data->jliLaunchArgc, argv, 0, nullptr, 0, nullptr, "", "", "java",
                                 "java", false, false, options.windowless, 0);
    std::free(argv);
    return result;
}

namespace {

char* formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* const text = jvmlauncherlib::formatCopy(format, args);
    va_end(args);
    return text;
}

} // namespace

void printDebugMessage(TextOutput* output, const char* file, int line, const char* format, ...) {
    if (!isDebugOn()) {
        return;
    }
    va_list args;
    va_start(args, format);
    char* const message = jvmlauncherlib::formatCopy(format, args);
    va_end(args);
    if (message == nullptr) {
        return;
    }
    char* const text = formatted("%s:%d: %s\n", fileNameOf(file), line, message);
    if (text != nullptr) {
        (output != nullptr ? *output : stdstreams::error()).write(text, std::strlen(text));
    }
    std::free(text);
    std::free(message);
}
