#pragma once

#include "tstrings.h"

#include <string>

// Processes of the launcher's own that work for a start after it, so that the start's user never
// waits for them: no console or window, standard handles on the null device, no other handle
// inherited, outside the start's session, process group and (on Windows) job. Defined by the
// platform's half; failures raise.
namespace DetachedProcess {

// Starts `program`, without arguments, with the variable `name` set to `value` on top of this
// process's environment, and does not wait for it.
void start(const tstring& program, const tstring& name, const tstring& value);
// The same, waiting at most timeoutMs for it; its exit code, or -1 when it took longer and was
// ended.
int run(const tstring& program, const tstring& name, const tstring& value, unsigned timeoutMs);
// For this process from now on: the lowest priority that still gets work done.
void lowerPriority();
// 32 hexadecimal digits from the system's source of random numbers.
std::string randomToken();

} // namespace DetachedProcess
