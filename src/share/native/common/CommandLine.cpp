#include "CommandLine.h"

namespace CommandLine {

// CommandLineToArgvW reads backslashes literally except in a run that ends at a double quote:
// 2n backslashes and a quote give n backslashes and a delimiter, 2n+1 give n and a literal quote.
// So the closing quote we add doubles a trailing run, and an inner quote gets one more backslash.
tstring quoteArg(const tstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == tstring::npos) {
        return arg;
    }
    tstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

// argv[0] is read without escapes: up to the next blank, or between a pair of quotes.
tstring quoteProgramName(const tstring& path) {
    if (path.empty() || path.find_first_of(L" \t") != tstring::npos) {
        return L"\"" + path + L"\"";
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
    return tstrings::join(items, L" ");
}

} // namespace CommandLine
