#pragma once

#include "tstrings.h"

#include <string>

// What the system's text leaves out when it refuses to load a library.
namespace loadfailure {

// The folders LoadLibraryW searches for a library it gets by name, in its order, as a path list.
tstring searchedFolders();

// Why the library at `path` did not load with `error`, as UTF-8, where the system's text does not
// say: the machine a library for another one is built for; the first library it imports that none
// of the searched folders holds. Empty where there is nothing to add.
std::string explain(const tstring& path, unsigned long error);

} // namespace loadfailure
