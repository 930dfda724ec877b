#pragma once

#include "Dll.h"
#include "tstrings.h"

#include <memory>

// Loads a runtime library by its full path so that the libraries it depends on are found in its
// own directory. Each returns a library reference the caller owns; none returns null.

// Tries loadDllWithAddDllDirectory, then loadDllWithAlteredPATH. When both fail, the error is the
// first load's.
std::unique_ptr<Dll> preloadDll(const tstring& path);
// Adds the library's directory to the process's search directories for good. *loadTried, when
// given, becomes true once the library itself is being loaded.
std::unique_ptr<Dll> loadDllWithAddDllDirectory(const tstring& path, bool* loadTried = nullptr);
// Appends the library's directory to PATH while it loads; PATH is restored afterwards.
std::unique_ptr<Dll> loadDllWithAlteredPATH(const tstring& path);
