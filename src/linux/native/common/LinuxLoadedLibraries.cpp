#include "LoadedLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace {

int collectName(dl_phdr_info* info, std::size_t, void* names) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
    }
    return 0;
}

} // namespace

// A library loaded with RTLD_LOCAL is not in the global scope: each loaded one is asked by name.
// The reference taken to ask goes at once; the library stays loaded by whoever loaded it.
void* findLoadedLibraryFunction(const char* name) {
    std::vector<std::string> libraries;
    dl_iterate_phdr(collectName, &libraries);
    for (const std::string& library : libraries) {
        void* const handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) {
            continue;
        }
        void* const address = dlsym(handle, name);
        dlclose(handle);
        if (address != nullptr) {
            return address;
        }
    }
    return nullptr;
}
