#pragma once

#include "tstrings.h"

#include <functional>

struct ArchiveJob;

// The work of the process a recording start leaves behind.
namespace ArchiveMaker {

// How long the runtime may take to make one archive.
const unsigned makeTimeoutMs = 300000;

// Waits until the recording start has ended (its claim is free), then, as the one process that
// makes this archive and only once for its inputs, has `runMake` make it (it returns the runtime's
// exit code, -1 when it took too long) and publishes it when the runtime succeeded. The outcome
// goes into the archive's state file. Removes the start's files and tidies the folder. Never
// raises.
void make(const ArchiveJob& job, const tstring& jobPath, const std::function<int()>& runMake);

} // namespace ArchiveMaker
