#include "CommandLine.h"

namespace CommandLine {

// CommandLineToArgvW reads backslashes literally except in a run that ends at a double quote:
// 2n backslashes and a quote give n backslashes and a delimiter, 2n+1 give n and a literal quote.
// So the closing quote we add doubles a trailing run, and an inner quote gets one more backslash.
tstring quoteArg(const tstring& arg) {
    if (!arg.empty() && arg.find_first_of(QV_T(" \t\"")) == tstring::npos) {
        return arg;
    }
    tstring quoted = QV_T("\"");
    std::size_t backslashes = 0;
    for (const tchar c : arg) {
        if (c == QV_T('\\')) {
            ++backslashes;
            continue;
        }
        quoted.append(c == QV_T('"') ? 2 * backslashes + 1 : backslashes, QV_T('\\'));
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, QV_T('\\'));
    quoted += QV_T('"');
    return quoted;
}

// argv[0] is read without escapes: up to the next blank, or between a pair of quotes.
tstring quoteProgramName(const tstring& path) {
    if (path.empty() || path.find_first_of(QV_T(" \t")) != tstring::npos) {
        return QV_T("\"") + path + QV_T("\"");
    }
    return path;
}

tstring compose(const tstring& program, const tstring_array& args) {
    tstring_array items;
    items.reserve(args.size() + 1);
    items.push_back(quoteProgramName(program));
    for (const tstring& arg : args) {
        items.push_back(quoteArg(arg));
    }
    return tstrings::join(items, QV_T(" "));
}

} // namespace CommandLine
