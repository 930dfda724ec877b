// Branding time: a built launcher given a 256-pixel icon and every version field, in the process
// (the editing alone) and as the quorvel-brand program (reading, editing, writing and renaming).
// Prints benchmark rows for run-bench.sh.
// usage: brand-bench <launcher.exe> <icon.ico> <quorvel-brand> <work dir> <rounds>
#include "BrandFiles.h"
#include "Branding.h"
#include "IcoFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the times by value, so sorting leaves the caller's list in its own order. An even count
// gives the upper of the two middle values: with four times, index 2 is the third smallest. The
// list must not be empty.
double medianMs(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void row(const std::string& name, double ms, double target) {
    std::printf("ROW\t%s\t%.3f ms (median)\t< %.0f ms\t%s\n", name.c_str(), ms, target,
                ms < target ? "PASS" : "FAIL");
}

// Gives the child's exit code, or -1 when a signal ended it. execv does no PATH search, so the
// first argument has to be a path to the program.
int runTool(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            // execv wants pointers to non-const characters but does not change them; the strings
            // belong to args, which outlives the call.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the stdio flush, which could otherwise print
        // a second copy of rows still buffered when the process was forked.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: brand-bench <launcher.exe> <icon.ico> <quorvel-brand> "
                             "<work dir> <rounds>\n");
        return 2;
    }
    const Bytes launcher = brandfiles::read(tstrings::fromUtf8(argv[1]));
    const Bytes ico = brandfiles::read(tstrings::fromUtf8(argv[2]));
    // atoi turns text that is no number into 0; raising that to 1 gives medianMs at least one
    // time.
    const int rounds = std::max(1, std::atoi(argv[5]));
    BrandOptions options;
    options.icon = readIco(ico);
    options.name = u"Bench App";
    options.vendor = u"Example Corp";
    options.copyright = u"\u00a9 Example";
    options.version = std::array<std::uint16_t, 4>{2, 3, 1, 0};
    options.exeName = u"bench-app.exe";

    std::vector<double> edit;
    std::size_t size = 0;
    for (int i = 0; i != rounds; ++i) {
        const Clock::time_point start = Clock::now();
        // The branded bytes are a temporary freed at the end of this statement, so the time covers
        // releasing them as well.
        size = brandLauncher(launcher, options).size();
        edit.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    row("branding: a launcher with a 256-pixel icon, in the process (" + std::to_string(size) +
            " bytes out)",
        medianMs(edit), 10);

    const std::string out = std::string(argv[4]) + "/branded.exe";
    const std::vector<std::string> args = {
        argv[3],       "--icon",           argv[2], "--name", "Bench App", "--version", "2.3.1",
        "--copyright", "\xc2\xa9 Example", argv[1], out};
    std::vector<double> tool;
    for (int i = 0; i != rounds; ++i) {
        const Clock::time_point start = Clock::now();
        // Each time includes the fork, the program's start and the wait for its end. The first
        // failed run ends the benchmark with a FAIL row instead of a median.
        if (runTool(args) != 0) {
            std::printf("ROW\tbranding: the quorvel-brand program\tit failed\t-\tFAIL\n");
            return 1;
        }
        tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    row("branding: the quorvel-brand program, file to file", medianMs(tool), 50);
    return 0;
}
