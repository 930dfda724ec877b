#pragma once

// The address of a function exported by some library the process has loaded, however it was
// loaded; null when none exports it. Defined by the platform's half.
void* findLoadedLibraryFunction(const char* name);
