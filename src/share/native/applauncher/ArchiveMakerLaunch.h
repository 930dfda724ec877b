#pragma once

#include "LaunchOptions.h"
#include "tstrings.h"

// For the launch sequence: when this process was started to make a class-data archive (see
// ArchiveJob), does that and returns true; otherwise returns false and the start goes on. The
// request variable goes either way, so that nothing the application starts sees it.
bool makeArchiveIfAsked(const tstring& launcherPath, const LaunchOptions& options);
