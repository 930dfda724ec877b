#pragma once

#include "tstrings.h"

#include <string>

// The platform's half of the configuration benchmark: the folders of a typical installation,
// files, runs of this program in fresh processes, and the process's own memory peaks.
namespace cfgbench {

// The values of $APPDIR, $BINDIR and $ROOTDIR, and the launcher's own path.
extern const tchar* const appDir;
extern const tchar* const binDir;
extern const tchar* const rootDir;
extern const tchar* const launcherPath;

void makeDirectory(const tstring& path);
void writeFile(const tstring& path, const std::string& bytes);

// Runs this program with the arguments and returns what it printed on stdout; raises when it
// does not end with exit code 0.
std::string runSelf(const tstring_array& arguments);

// This process's peaks so far, in bytes; a figure the platform cannot read is 0.
struct Peaks {
    double resident = 0;     // the working set, the resident set
    double privateBytes = 0; // committed private memory
};
Peaks ownPeaks();
// What Peaks::resident is called on this platform.
extern const char* const residentName;
// The first word of every row's name, which tells the platforms' rows apart in the one table.
extern const char* const rowHead;
// Whether a small file's peak is judged against the read-and-split limit's own peak rather than
// the file's size: on Linux the kernel maps the C library's pages into the resident set as the
// parse first touches them, some 0.3 MB that outweigh a 43 KB file, for the limit as well.
extern const bool smallFileAgainstLimit;

// The benchmark itself, given the arguments without the program name.
int run(const tstring_array& args);

} // namespace cfgbench
