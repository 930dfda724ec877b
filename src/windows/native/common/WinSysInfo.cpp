/*
 * Answers questions about the process and its surroundings: arguments, module paths, the system
 * folder, environment variables and the user's configuration folder. The calls that fill a
 * caller's buffer are repeated with a larger one when the text does not fit, and the result is cut
 * to its real length. Failures are raised with the last error, which has to be read before another
 * call can change it; getEnvVariableImpl() can report through a flag instead, and the public
 * functions choose between the two.
 */
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "LastError.h"
#include "SysInfo.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace SysInfo {

namespace {

tstring getModulePath(HMODULE module) {
    std::wstring buffer(260, L'\0');
    DWORD count = 0;
    for (;;) {
        count = GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
        // A path that does not fit fills the buffer and gives count == size, so the size doubles
        // from 260 to 520 and on. A failure gives 0, which ends the loop too and is raised below.
        if (count < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (count == 0) {
        throwLastError(GetLastError(), "GetModuleFileName failed", apiAddress(GetModuleFileNameW),
                       QV_SOURCE_POS);
    }
    // Not the buffer itself: it would carry its spare capacity wherever the path is kept.
    return tstring(buffer.data(), count);
}

typedef UINT(WINAPI* SystemDirFunction)(LPWSTR, UINT);

tstring getSystemDirImpl(SystemDirFunction function, const char* functionName) {
    std::wstring buffer(260, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UINT count = function(&buffer[0], static_cast<UINT>(buffer.size()));
        if (count == 0) {
            const DWORD error = GetLastError();
            throwLastError(error, tstrings::TextBuilder() << functionName << " failed",
                           apiAddress(function), QV_SOURCE_POS);
        }
        // On success count leaves out the terminator and is below the size; otherwise it is the
        // size needed, and the second attempt has room for it.
        if (count < buffer.size()) {
            buffer.resize(wcslen(buffer.c_str()));
            return FileUtils::trimTrailingSeparators(buffer);
        }
        buffer.assign(count + 1, L'\0');
    }
    throw makeError(tstrings::TextBuilder() << "Unexpected reply from " << functionName,
                    QV_SOURCE_POS);
}

// errorFlag == nullptr: raise; otherwise set it and return "" for an unset or unreadable value.
tstring getEnvVariableImpl(const tstring& name, bool* errorFlag) {
    std::wstring buffer(10, L'\0');
    // An empty value gives a count of 0 just as a failure does, so the last error must start from
    // a known state.
    SetLastError(0);
    DWORD count =
        GetEnvironmentVariableW(name.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    DWORD error = GetLastError();
    if (error == ERROR_ENVVAR_NOT_FOUND) {
        if (errorFlag != nullptr) {
            *errorFlag = true;
            return tstring();
        }
        throwLastError(error,
                       tstrings::TextBuilder()
                           << "GetEnvironmentVariable(" << name << ") failed. Variable not set",
                       apiAddress(GetEnvironmentVariableW), QV_SOURCE_POS);
    }
    // The small buffer is enough for up to 9 characters: a value of 10 needs 11 with its
    // terminator, so count is 11 and the second call gets exactly that.
    if (count > buffer.size()) {
        buffer.assign(count, L'\0');
        count = GetEnvironmentVariableW(name.c_str(), &buffer[0], count);
        error = GetLastError();
        if (error != 0) {
            if (errorFlag != nullptr) {
                *errorFlag = true;
                return tstring();
            }
            throwLastError(
                error, tstrings::TextBuilder() << "GetEnvironmentVariable(" << name << ") failed",
                apiAddress(GetEnvironmentVariableW), QV_SOURCE_POS);
        }
    }
    if (errorFlag != nullptr) {
        *errorFlag = false;
    }
    // Drops the terminator and the unused rest, which would otherwise count as part of the string.
    buffer.resize(wcslen(buffer.c_str()));
    return buffer;
}

// A drive and its root, or a server's share: FileUtils::isRelativePath takes "\x" and "C:x" as
// written, but they depend on the current drive or its current folder.
bool isFullPath(const tstring& path) {
    const bool withDriveRoot =
        path.size() >= 3 && path[1] == L':' && FileUtils::isDirSeparator(path[2]);
    // Two separators of either kind are enough, so "//server/share" passes as well.
    const bool unc = path.size() >= 2 && FileUtils::isDirSeparator(path[0]) &&
                     FileUtils::isDirSeparator(path[1]);
    return withDriveRoot || unc;
}

// CommandLineToArgvW() puts the pointers and the strings in one block, so one LocalFree() releases
// all of it.
struct LocalFreeDeleter {
    void operator()(LPWSTR* p) const { LocalFree(p); }
};

} // namespace

tstring_array getCommandArgs(ProgramNameMode mode) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> args(
        CommandLineToArgvW(GetCommandLineW(), &count));
    if (!args) {
        throwLastError(GetLastError(), "CommandLineToArgvW failed", apiAddress(CommandLineToArgvW),
                       QV_SOURCE_POS);
    }
    tstring_array result;
    for (int i = mode == ExcludeProgramName ? 1 : 0; i < count; ++i) {
        // Copies the argument, as the block goes away on return.
        result.push_back(args.get()[i]);
    }
    return result;
}

void* getCurrentModuleHandle() {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // The function's own address names the module this code is linked into, whether that is the
    // executable or a DLL.
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&getCurrentModuleHandle), &module)) {
        throwLastError(GetLastError(), "GetModuleHandleExW failed", apiAddress(GetModuleHandleExW),
                       QV_SOURCE_POS);
    }
    return module;
}

tstring getCurrentModulePath() {
    return getModulePath(static_cast<HMODULE>(getCurrentModuleHandle()));
}

// A null module means the executable of the process.
tstring getProcessModulePath() {
    return FileUtils::toAbsolutePath(getModulePath(nullptr));
}

tstring getSystemDir() {
    return getSystemDirImpl(GetSystemDirectoryW, "GetSystemDirectory");
}

tstring getEnvVariable(const tstring& name) {
    return getEnvVariableImpl(name, nullptr);
}

// A variable that is set but empty gives the empty value, not defValue.
tstring getEnvVariable(const std::nothrow_t&, const tstring& name, const tstring& defValue) {
    bool error = false;
    const tstring value = getEnvVariableImpl(name, &error);
    return error ? defValue : value;
}

void setEnvVariable(const tstring& name, const tstring& value) {
    if (!SetEnvironmentVariableW(name.c_str(), value.c_str())) {
        const DWORD error = GetLastError();
        throwLastError(error,
                       tstrings::TextBuilder()
                           << "SetEnvironmentVariable(" << name << ", " << value << ") failed",
                       apiAddress(SetEnvironmentVariableW), QV_SOURCE_POS);
    }
}

void unsetEnvVariable(const tstring& name) {
    if (!SetEnvironmentVariableW(name.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // A variable that is not there is already in the state asked for.
        if (error != ERROR_ENVVAR_NOT_FOUND) {
            throwLastError(error,
                           tstrings::TextBuilder()
                               << "SetEnvironmentVariable(" << name << ", NULL) failed",
                           apiAddress(SetEnvironmentVariableW), QV_SOURCE_POS);
        }
    }
}

tstring getUserConfigDir() {
    bool unset = false;
    const tstring appData = getEnvVariableImpl(L"APPDATA", &unset);
    if (unset) {
        throw makeError("The user's configuration folder is unknown: APPDATA is not set",
                        QV_SOURCE_POS);
    }
    // An empty APPDATA ends here too, as does a path like "C:Data".
    if (!isFullPath(appData)) {
        throw makeError(tstrings::TextBuilder()
                            << "The user's configuration folder is unknown: APPDATA is \""
                            << appData << "\", not an absolute path",
                        QV_SOURCE_POS);
    }
    return appData;
}

} // namespace SysInfo
