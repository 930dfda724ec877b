// Ends in the middle of a replacement: prints the temporary's path, then ends as named.
#include "BrandFiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <csignal>
#endif

namespace {

int endAs(const std::string& how) {
#ifdef _WIN32
    if (how == "terminate") {
        TerminateProcess(GetCurrentProcess(), 3);
    }
    // What the default handlers of Ctrl+C and of a closed console do.
    if (how == "ctrl-c") {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
#else
    const struct {
        const char* name;
        int signal;
    } signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& s : signals) {
        if (how == s.name) {
            std::raise(s.signal);
        }
    }
#endif
    return how == "return" ? 0 : 2;
}

} // namespace

// The arguments as the platform's text: on Windows from the wide command line, since the
// test's folders hold characters the ANSI code page lacks.
tstring_array arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    tstring_array args(wide + 1, wide + (count == argc ? count : 1));
    LocalFree(wide);
    return args;
#else
    return tstring_array(argv + 1, argv + argc);
#endif
}

int main(int argc, char** argv) {
    const tstring_array args = arguments(argc, argv);
    if (args.size() != 2) {
        return 2;
    }
    brandfiles::Replacement replacement(args[0]);
    replacement.write(Bytes(1 << 20, 0x5a));
    std::fputs(tstrings::toUtf8(replacement.temporaryPath()).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return endAs(tstrings::toUtf8(args[1]));
}
