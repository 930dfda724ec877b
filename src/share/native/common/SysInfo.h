#pragma once

#include "tstrings.h"

#include <new>

// Questions to the system about the running process. Every call asks afresh.
namespace SysInfo {

enum ProgramNameMode { IncludeProgramName = 0, ExcludeProgramName = 1 };

tstring_array getCommandArgs(ProgramNameMode mode = ExcludeProgramName);
// An HMODULE: the module that contains this code.
void* getCurrentModuleHandle();
tstring getCurrentModulePath();
tstring getProcessModulePath();
tstring getSystemDir();

// Raises when the variable is not set.
tstring getEnvVariable(const tstring& name);
// Returns the default when the variable is not set.
tstring getEnvVariable(const std::nothrow_t&, const tstring& name, const tstring& defValue);
void setEnvVariable(const tstring& name, const tstring& value);
// Not being set is no error.
void unsetEnvVariable(const tstring& name);

// The folder where the user's own settings for applications go; raises when the environment
// names none by an absolute path.
tstring getUserConfigDir();

} // namespace SysInfo
