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

const wchar_t* wideEntry(wchar_t* const* array, int index) {
    return static_cast<const wchar_t*>(entryAt(array, index));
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

// Names and values are UTF-16; the debug lines print them as UTF-8, like the logger does.
void printEnvVariable(TextOutput* output, int index, const wchar_t* name, const wchar_t* value) {
    if (!isDebugOn()) {
        return;
    }
    char* utf8Name = jvmlauncherlib::utf8Copy(name);
    char* utf8Value = jvmlauncherlib::utf8Copy(value);
    printDebugMessage(output, __FILE__, __LINE__, "env var[%d]: %s=[%s]", index,
                      utf8Name != nullptr ? utf8Name : "?", utf8Value != nullptr ? utf8Value : "?");
    std::free(utf8Name);
    std::free(utf8Value);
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
        printDebugMessage(output, __FILE__, __LINE__, "jli arg[%d]: [%s]", i,
                          narrowEntry(data->jliLaunchArgv, i));
    }
    for (int i = 0; i < data->envVarCount; ++i) {
        printEnvVariable(output, i, wideEntry(data->envVarNames, i),
                         wideEntry(data->envVarValues, i));
    }
    for (int i = 0; i < data->envVarCount; ++i) {
        if (!jvmlauncherlib::setEnvVariable(wideEntry(data->envVarNames, i),
                                            wideEntry(data->envVarValues, i))) {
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
