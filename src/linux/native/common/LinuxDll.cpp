#include "Dll.h"

#include <dlfcn.h>

namespace {

// dlerror's text for the call that just failed, as UTF-8.
std::string lastDlError() {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string();
}

void* openLibrary(const tstring& path, int flags, const char* call) {
    dlerror();
    void* const handle = dlopen(path.c_str(), flags);
    if (handle == nullptr) {
        const std::string reason = lastDlError();
        throw makeError(
            joinErrorMessages((tstrings::TextBuilder() << call << "(" << path << ") failed").utf8(),
                              reason),
            QV_SOURCE_POS);
    }
    return handle;
}

} // namespace

Dll::Dll(const tstring& libPath)
    : libPath(libPath), moduleHandle(openLibrary(libPath, RTLD_NOW, "dlopen")) {}

// No system folder here: the name goes to the dynamic linker's own search.
Dll::Dll(const tstring& libName, const System&)
    : libPath(libName), moduleHandle(openLibrary(libName, RTLD_NOW, "dlopen")) {}

// RTLD_NOLOAD: a reference of our own, and only to a library that is already loaded.
Dll::Dll(const Dll& other)
    : libPath(other.libPath),
      moduleHandle(openLibrary(other.libPath, RTLD_NOW | RTLD_NOLOAD, "dlopen[noload]")) {}

Dll::~Dll() {
    if (moduleHandle != nullptr) {
        dlclose(moduleHandle);
    }
}

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    dlerror();
    void* const address = dlsym(moduleHandle, name.c_str());
    if (address == nullptr && throwIfNotFound) {
        const std::string reason = lastDlError();
        throw makeError(joinErrorMessages((tstrings::TextBuilder()
                                           << "dlsym(" << libPath << ", " << name << ") failed")
                                              .utf8(),
                                          reason),
                        QV_SOURCE_POS);
    }
    return address;
}
