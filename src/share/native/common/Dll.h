#pragma once

#include "ErrorHandling.h"
#include "tstrings.h"

#include <string>

// Owns one reference to a loaded library.
class Dll {
public:
    struct System {};

    explicit Dll(const tstring& libPath);
    // Loads the named library from the Windows system directory, never along the search path.
    Dll(const tstring& libName, const System&);
    // Takes a reference of its own to the library, which must already be loaded.
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    const tstring& path() const { return libPath; }
    // Null when the symbol is missing and throwIfNotFound is false.
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

private:
    tstring libPath;
    void* moduleHandle; // HMODULE
};

// One exported function; keeps its library loaded for as long as it lives.
template <class T> class DllFunction {
public:
    DllFunction(const Dll& library, const tstring& name)
        : dll(library), fnName(tstrings::toUtf8(name)) {
        fnPtr = reinterpret_cast<T>(dll.getFunction(fnName, true));
    }

    operator T() const {
        if (fnPtr == nullptr) {
            throw makeError(tstrings::TextBuilder()
                                << fnName << "() function is not available in " << dll.path(),
                            QV_SOURCE_POS);
        }
        return fnPtr;
    }

private:
    Dll dll;
    T fnPtr = nullptr;
    std::string fnName;
};
