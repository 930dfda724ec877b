#pragma once

// The fuzz targets' own reading of a configuration: the file format, the macro expansion with its
// limits and the JVM argument assembly, each written straight from the rules, without the
// launcher's shortcuts (one read per line, expansion in one scan, joining while expanding).

#include "FileUtils.h"
#include "tstrings.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace configmodel {

typedef std::map<std::wstring, std::vector<std::wstring>> Properties;
typedef std::map<std::wstring, Properties> Sections;

const wchar_t* const sectionNames[] = {L"Application", L"JavaOptions", L"AppCDSJavaOptions",
                                       L"AppCDSGenerateCacheJavaOptions", L"ArgOptions"};
const wchar_t* const propertyNames[] = {L"app.version",   L"app.mainjar",   L"app.mainmodule",
                                        L"app.mainclass", L"app.classpath", L"app.modulepath",
                                        L"app.runtime",   L"app.splash",    L"app.memory",
                                        L"arguments",     L"java-options",  L"java-options-file"};

template <std::size_t N> bool known(const wchar_t* const (&names)[N], const std::wstring& text) {
    return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

struct Parsed {
    Sections sections;
    int missingBracketLine = 0; // the line of a head without "]", or 0
    bool utf16 = false;         // starts with a UTF-16 byte-order mark: nothing is read
};

// The file's bytes as a text-mode read delivers them.
inline std::string textMode(const std::string& file, int endOfFileByte) {
    std::string out;
    for (std::size_t i = 0; i != file.size(); ++i) {
        if (endOfFileByte >= 0 && static_cast<unsigned char>(file[i]) == endOfFileByte) {
            break;
        }
        if (file[i] == '\r' && i + 1 != file.size() && file[i + 1] == '\n') {
            continue;
        }
        out += file[i];
    }
    return out;
}

// A UTF-8 byte-order mark at the start is skipped; a UTF-16 one refuses the whole file.
inline Parsed parse(std::string bytes) {
    Parsed result;
    if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) {
        result.utf16 = true;
        return result;
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t lf; (lf = bytes.find('\n', from)) != std::string::npos; from = lf + 1) {
        lines.push_back(bytes.substr(from, lf - from));
    }
    if (from != bytes.size()) {
        lines.push_back(bytes.substr(from));
    }
    std::wstring current;
    Properties pending;
    const auto flush = [&] {
        if (!current.empty() && !pending.empty()) {
            result.sections[current] = pending;
            pending.clear();
            current.clear();
        }
    };
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        // A comment is one whatever follows; a zero byte makes a line unreadable, as invalid
        // UTF-8 does.
        if (line.empty() || line[0] == ';' || line.find('\0') != std::string::npos) {
            continue;
        }
        const std::wstring text = tstrings::fromUtf8(line);
        if (text.empty()) {
            continue;
        }
        if (text[0] == L'[') {
            const std::size_t end = text.rfind(L']');
            if (end == std::wstring::npos) {
                result.missingBracketLine = number;
                return result;
            }
            flush();
            const std::wstring name = text.substr(1, end - 1);
            current = known(sectionNames, name) ? name : std::wstring();
            continue;
        }
        std::size_t separator = 0;
        while (separator < text.size() &&
               (text[separator] != L'=' || (separator > 0 && text[separator - 1] == L'\\'))) {
            ++separator;
        }
        const std::wstring name = text.substr(0, separator);
        const std::wstring value = separator < text.size() ? text.substr(separator + 1) : L"";
        if (!current.empty() && known(propertyNames, name)) {
            pending[name].push_back(value);
        }
    }
    flush();
    return result;
}

// Every occurrence of `name`, scanning on after each inserted replacement.
inline std::wstring replaceAll(const std::wstring& text, const std::wstring& name,
                               const std::wstring& replacement) {
    std::wstring out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(name, from)) != std::wstring::npos;
         from = at + name.size()) {
        out += text.substr(from, at - from);
        out += replacement;
    }
    return out + text.substr(from);
}

// Passes of every macro in map order until one changes nothing; none when the value changes in
// more than maxPasses passes, or when a pass after the first builds a text longer than the first
// pass's result plus the larger of its length and maxGrowth.
inline std::optional<std::wstring> expand(const std::wstring& value,
                                          const std::map<std::wstring, std::wstring>& macros,
                                          int maxPasses, std::size_t maxGrowth) {
    std::wstring text = value;
    std::size_t limit = std::wstring::npos;
    for (int changes = 0;;) {
        std::wstring next = text;
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                continue;
            }
            next = replaceAll(next, macro.first, macro.second);
            if (changes > 0 && next.size() > limit) {
                return std::nullopt;
            }
        }
        if (next == text) {
            return text;
        }
        if (++changes > maxPasses) {
            return std::nullopt;
        }
        if (changes == 1) {
            limit = next.size() + std::max(next.size(), maxGrowth);
        }
        text = next;
    }
}

// What reading a JVM options file of these bytes at `path` gives: its options, or the error.
struct OptionsFile {
    std::vector<std::wstring> options;
    std::string error;
};

inline bool refusedOption(const std::wstring& option) {
    static const wchar_t* const names[] = {L"-jar",
                                           L"-m",
                                           L"--module",
                                           L"-cp",
                                           L"-classpath",
                                           L"--class-path",
                                           L"-p",
                                           L"--module-path",
                                           L"--upgrade-module-path",
                                           L"-Djava.class.path",
                                           L"-Djdk.module.main",
                                           L"-Djdk.module.main.class",
                                           L"-Dquorvel.app-path"};
    std::size_t nameEnd = 0;
    while (nameEnd < option.size() && option[nameEnd] != L'=' && option[nameEnd] != L' ' &&
           option[nameEnd] != L'\t') {
        ++nameEnd;
    }
    return known(names, option.substr(0, nameEnd)) || option.rfind(L"-splash:", 0) == 0;
}

inline OptionsFile readOptionsFile(const std::string& file, const std::wstring& path,
                                   int endOfFileByte, std::size_t maxSize) {
    OptionsFile result;
    const auto fail = [&result](const tstrings::TextBuilder& message) {
        result.error = message.utf8();
        result.options.clear();
        return result;
    };
    if (file.size() > maxSize) {
        return fail(tstrings::TextBuilder()
                    << "Error reading \"" << path << "\" file: it is larger than 1 MB (" << maxSize
                    << " bytes)");
    }
    std::string bytes = textMode(file, endOfFileByte);
    if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) {
        return fail(tstrings::TextBuilder() << "Error reading \"" << path
                                            << "\" file: it is UTF-16 text, but it must be UTF-8");
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    int number = 0;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t lf = bytes.find('\n', from);
        if (lf == std::string::npos) {
            lf = bytes.size();
        }
        const std::string line = bytes.substr(from, lf - from);
        from = lf + 1;
        ++number;
        if (line.find('\0') != std::string::npos) {
            return fail(tstrings::TextBuilder()
                        << "Error in JVM options file \"" << path << "\" at line " << number
                        << ": it holds a zero byte");
        }
        std::wstring text = tstrings::fromUtf8(line);
        if (text.empty() && !line.empty()) {
            return fail(tstrings::TextBuilder() << "Error in JVM options file \"" << path
                                                << "\" at line " << number << ": it is not UTF-8");
        }
        const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
        while (!text.empty() && blank(text.back())) {
            text.pop_back();
        }
        while (!text.empty() && blank(text.front())) {
            text.erase(0, 1);
        }
        if (text.empty() || text[0] == L'#') {
            continue;
        }
        const char* const why = text[0] != L'-'       ? "does not start with \"-\""
                                : refusedOption(text) ? "cannot be given in an options file"
                                                      : nullptr;
        if (why != nullptr) {
            return fail(tstrings::TextBuilder()
                        << "Error in JVM options file \"" << path << "\" at line " << number
                        << ": \"" << text << "\" " << why);
        }
        result.options.push_back(text);
    }
    return result;
}

inline std::wstring joined(const std::vector<std::wstring>& values) {
    std::wstring out;
    for (std::size_t i = 0; i != values.size(); ++i) {
        if (i != 0) {
            out += FileUtils::pathListSeparator;
        }
        out += values[i];
    }
    return out;
}

// The JVM arguments after the launcher path, in the fixed order of the steps.
inline std::vector<std::wstring> jvmArguments(const Sections& sections,
                                              const std::wstring& appPath) {
    const auto values = [&sections](const wchar_t* section,
                                    const wchar_t* property) -> const std::vector<std::wstring>* {
        const auto s = sections.find(section);
        if (s == sections.end()) {
            return nullptr;
        }
        const auto p = s->second.find(property);
        return p == s->second.end() ? nullptr : &p->second;
    };
    std::vector<std::wstring> args;
    if (const auto* v = values(L"Application", L"app.modulepath")) {
        args.push_back(L"--module-path");
        args.push_back(joined(*v));
    }
    if (const auto* v = values(L"Application", L"app.classpath")) {
        args.push_back(L"-classpath");
        args.push_back(joined(*v));
    }
    if (const auto* v = values(L"Application", L"app.splash")) {
        if (FileUtils::pathExists(v->back())) {
            args.push_back(L"-splash:" + v->back());
        }
    }
    if (const auto* v = values(L"JavaOptions", L"java-options")) {
        args.insert(args.end(), v->begin(), v->end());
    }
    args.push_back(L"-Dquorvel.app-path=" + appPath);
    if (const auto* v = values(L"Application", L"app.mainmodule")) {
        args.push_back(L"-m");
        args.push_back(v->back());
    }
    if (const auto* v = values(L"Application", L"app.mainclass")) {
        args.push_back(v->back());
    }
    if (const auto* v = values(L"Application", L"app.mainjar")) {
        args.push_back(L"-jar");
        args.push_back(v->back());
    }
    if (const auto* v = values(L"ArgOptions", L"arguments")) {
        args.insert(args.end(), v->begin(), v->end());
    }
    return args;
}

} // namespace configmodel
