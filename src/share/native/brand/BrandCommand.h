#pragma once

#include "tstrings.h"

#include <string>

// The quorvel-brand command line: arguments after the program name, in; the exit code, out.
// Refusals are one line on standard error.
int runBrandCommand(const tstring_array& args);

std::string brandUsage();
