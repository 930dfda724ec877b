#pragma once

// An independent reading of a Windows command line by the documented CommandLineToArgvW rules,
// for tests and fuzz targets that check the launcher's quoting without a Windows process.
//
// argv[0]: a leading double quote starts it and the next double quote ends it, whatever lies
// between; otherwise it runs to the first blank or tab. No backslash escapes.
// Every later argument: blanks and tabs outside quotes separate arguments; a run of backslashes
// followed by a double quote gives half of them (rounded down) and, for an odd run, a literal
// quote, for an even run a quote that opens or closes quoting; inside quotes, two double quotes
// give one literal quote and close the quoting; backslashes before anything else stay as they are.

#include <string>
#include <vector>

namespace testsupport {

inline bool isArgBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

inline std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> argv;
    std::size_t i = 0;
    const std::size_t n = line.size();
    std::wstring program;
    if (i < n && line[i] == L'"') {
        for (++i; i < n && line[i] != L'"'; ++i) {
            program += line[i];
        }
        if (i < n) {
            ++i;
        }
    } else {
        for (; i < n && !isArgBlank(line[i]); ++i) {
            program += line[i];
        }
    }
    argv.push_back(program);
    for (;;) {
        while (i < n && isArgBlank(line[i])) {
            ++i;
        }
        if (i == n) {
            return argv;
        }
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || !isArgBlank(line[i]))) {
            if (line[i] == L'\\') {
                std::size_t run = 0;
                for (; i < n && line[i] == L'\\'; ++i) {
                    ++run;
                }
                if (i < n && line[i] == L'"') {
                    arg.append(run / 2, L'\\');
                    if (run % 2 == 1) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(run, L'\\');
                }
                continue;
            }
            if (line[i] != L'"') {
                arg += line[i++];
                continue;
            }
            ++i;
            if (quoted && i < n && line[i] == L'"') {
                arg += L'"';
                ++i;
                quoted = false;
                continue;
            }
            quoted = !quoted;
        }
        argv.push_back(arg);
    }
}

} // namespace testsupport
