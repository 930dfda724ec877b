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

#include "tstrings.h"

#include <string>
#include <vector>

namespace testsupport {

inline bool isArgBlank(tchar c) {
    return c == QV_T(' ') || c == QV_T('\t');
}

inline std::vector<tstring> splitCommandLine(const tstring& line) {
    std::vector<tstring> argv;
    std::size_t i = 0;
    const std::size_t n = line.size();
    tstring program;
    if (i < n && line[i] == QV_T('"')) {
        for (++i; i < n && line[i] != QV_T('"'); ++i) {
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
        tstring arg;
        bool quoted = false;
        while (i < n && (quoted || !isArgBlank(line[i]))) {
            if (line[i] == QV_T('\\')) {
                std::size_t run = 0;
                for (; i < n && line[i] == QV_T('\\'); ++i) {
                    ++run;
                }
                if (i < n && line[i] == QV_T('"')) {
                    arg.append(run / 2, QV_T('\\'));
                    if (run % 2 == 1) {
                        arg += QV_T('"');
                        ++i;
                    }
                } else {
                    arg.append(run, QV_T('\\'));
                }
                continue;
            }
            if (line[i] != QV_T('"')) {
                arg += line[i++];
                continue;
            }
            ++i;
            if (quoted && i < n && line[i] == QV_T('"')) {
                arg += QV_T('"');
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
