#include "PreloadDll.h"

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "LastError.h"
#include "Log.h"
#include "SysInfo.h"
#include "Toolbox.h"

#include <windows.h>

#include <exception>

namespace {

// Resolved at run time: systems without the update that brings it must still start.
typedef void*(WINAPI* AddDllDirectoryFunc)(const wchar_t* directory);

const tstring pathVarName = L"PATH";

} // namespace

std::unique_ptr<Dll> preloadDll(const tstring& path) {
    bool loadTried = false;
    std::exception_ptr loadFailure;
    try {
        return loadDllWithAddDllDirectory(path, &loadTried);
    } catch (const std::exception&) {
        // Kept only when the library itself failed to load: a system without AddDllDirectory
        // says nothing about the library, and the fallback's error says more then.
        if (loadTried) {
            loadFailure = std::current_exception();
        }
    }
    try {
        return loadDllWithAlteredPATH(path);
    } catch (const std::exception&) {
        if (!loadFailure) {
            throw;
        }
        // The first reason is the load's own; the fallback may fail for another (PATH unset).
        std::rethrow_exception(loadFailure);
    }
}

std::unique_ptr<Dll> loadDllWithAddDllDirectory(const tstring& path, bool* loadTried) {
    QV_SCOPE_TRACE();
    const tstring directory = FileUtils::dirname(path);

    const DllFunction<AddDllDirectoryFunc> addDllDirectoryFunction(
        Dll(L"kernel32.dll", Dll::System()), L"AddDllDirectory");
    const AddDllDirectoryFunc addDllDirectory = addDllDirectoryFunction;
    if (addDllDirectory(directory.c_str()) == nullptr) {
        const DWORD error = GetLastError();
        throwLastError(error,
                       tstrings::TextBuilder() << "AddDllDirectory(" << directory << ") failed",
                       apiAddress(addDllDirectory), QV_SOURCE_POS);
    }
    QV_TRACE("AddDllDirectory(" << directory << "): OK");

    if (loadTried != nullptr) {
        *loadTried = true;
    }
    // Not checked: the load by path below decides, and it reuses this module when it loaded.
    const HMODULE firstReference =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    QV_TRACE("LoadLibraryEx(" << path << ", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): " << firstReference);
    const auto freeFirstReference = atEndOfScope([firstReference] {
        if (firstReference != nullptr) {
            FreeLibrary(firstReference);
        }
    });

    return std::make_unique<Dll>(path);
}

std::unique_ptr<Dll> loadDllWithAlteredPATH(const tstring& path) {
    QV_SCOPE_TRACE();
    const tstring oldValue = SysInfo::getEnvVariable(pathVarName);
    const tstring newValue = oldValue + FileUtils::pathListSeparator + FileUtils::dirname(path);
    SysInfo::setEnvVariable(pathVarName, newValue);
    QV_TRACE("New value of PATH: " << newValue);
    const auto restorePath =
        atEndOfScope([&oldValue] { SysInfo::setEnvVariable(pathVarName, oldValue); });

    return std::make_unique<Dll>(path);
}
