/*
 * Loads a DLL and owns one reference to it for the life of a Dll object. The constructors take the
 * reference over from loadLibrary(), which raises an error, with an explanation if there is one,
 * when the loading fails; copying takes another reference and the destructor gives one back.
 * Addresses from getFunction() are good only while some reference keeps the module loaded.
 */
#include "Dll.h"
#include "LastError.h"

#include "FileUtils.h"
#include "LoadFailure.h"
#include "SysInfo.h"

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

// Frees the module unless someone took the handle over; keeps the last error for a raise after it.
struct FreeLibraryDeleter {
    void operator()(HMODULE module) const {
        const DWORD error = GetLastError();
        FreeLibrary(module);
        SetLastError(error);
    }
};

typedef std::unique_ptr<std::remove_pointer<HMODULE>::type, FreeLibraryDeleter> ModuleReference;

ModuleReference loadLibrary(const tstring& path) {
    ModuleReference module(LoadLibraryW(path.c_str()));
    if (!module) {
        // Read before anything else runs, since building the message or the explanation may change
        // the last error.
        const DWORD error = GetLastError();
        const SysError failure(tstrings::TextBuilder() << "LoadLibraryW(" << path << ") failed",
                               apiAddress(LoadLibraryW), error);
        const std::string explanation = loadfailure::explain(path, error);
        throw makeError(explanation.empty() ? failure : SysError(failure, explanation),
                        QV_SOURCE_POS);
    }
    return module;
}

} // namespace

Dll::Dll(const tstring& libPath) : libPath(libPath), moduleHandle(loadLibrary(libPath).release()) {}

// The full path keeps the DLL search order out of it. moduleHandle reads the member libPath, so
// libPath has to be declared first in the class.
Dll::Dll(const tstring& libName, const System&)
    : libPath(FileUtils::joinPath(SysInfo::getSystemDir(), libName)),
      moduleHandle(loadLibrary(libPath).release()) {}

Dll::Dll(const Dll& other) : libPath(other.libPath), moduleHandle(nullptr) {
    HMODULE module = nullptr;
    // Flags 0: a reference of our own, and only to a module that is already loaded.
    if (!GetModuleHandleExW(0, libPath.c_str(), &module)) {
        const DWORD error = GetLastError();
        throwLastError(error,
                       tstrings::TextBuilder() << "GetModuleHandleExW(" << libPath << ") failed",
                       apiAddress(GetModuleHandleExW), QV_SOURCE_POS);
    }
    moduleHandle = module;
}

Dll::~Dll() {
    if (moduleHandle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(moduleHandle));
    }
}

// Returns null for a missing function when throwIfNotFound is false; otherwise raises an error
// with the path and the name.
void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(moduleHandle), name.c_str());
    if (address == nullptr && throwIfNotFound) {
        const DWORD error = GetLastError();
        throwLastError(error,
                       tstrings::TextBuilder()
                           << "GetProcAddress(" << libPath << ", " << name << ") failed",
                       apiAddress(GetProcAddress), QV_SOURCE_POS);
    }
    return reinterpret_cast<void*>(address);
}
