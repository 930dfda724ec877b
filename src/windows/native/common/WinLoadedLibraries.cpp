#include "LoadedLibraries.h"

#include <windows.h>

#include <psapi.h>

#include <vector>

// The modules are asked one by one: a function's name says nothing of the module that has it.
void* findLoadedLibraryFunction(const char* name) {
    std::vector<HMODULE> modules(256);
    for (;;) {
        DWORD needed = 0;
        const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), size, &needed)) {
            return nullptr;
        }
        if (needed <= size) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.resize(needed / sizeof(HMODULE));
    }
    for (const HMODULE module : modules) {
        if (const FARPROC address = GetProcAddress(module, name)) {
            return reinterpret_cast<void*>(address);
        }
    }
    return nullptr;
}
