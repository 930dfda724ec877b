/*
 * Turns the raw bytes of a configuration file into the sections, errors and JVM arguments that
 * ConfigFuzz compares with the launcher's results. Bytes go through textMode into parse, each
 * parsed value goes through expand, and jvmArguments builds the argument list from the outcome.
 * readOptionsFile is a second entry point that applies textMode itself; the caller appends its
 * options to java-options before jvmArguments runs. The functions share no changing state, and
 * they report bad input through their results: a flag, a line number, an empty optional or an
 * error text.
 */
#pragma once

// The fuzz targets' own reading of a configuration: the file format, the macro expansion with its
// limits and the JVM argument assembly, each written straight from the rules, without the
// launcher's shortcuts (one read per line, expansion in one scan, joining while expanding).

#include "FileUtils.h"
#include "Utf8Model.h"
#include "tstrings.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace configmodel {

// Values of one property keep their file order, while properties and sections are sorted by name,
// so comparing two readings ignores the order in which different properties appeared.
typedef std::map<tstring, std::vector<tstring>> Properties;
typedef std::map<tstring, Properties> Sections;

// parse accepts exactly these spellings, case included. ConfigFuzz also looks each one up in
// CfgFile and takes the key unchecked, so a name added to either table must be one CfgFile knows.
const tchar* const sectionNames[] = {QV_T("Application"), QV_T("JavaOptions"),
                                     QV_T("AppCDSJavaOptions"),
                                     QV_T("AppCDSGenerateCacheJavaOptions"), QV_T("ArgOptions")};
const tchar* const propertyNames[] = {
    QV_T("app.version"),   QV_T("app.mainjar"),   QV_T("app.mainmodule"),
    QV_T("app.mainclass"), QV_T("app.classpath"), QV_T("app.modulepath"),
    QV_T("app.runtime"),   QV_T("app.splash"),    QV_T("app.memory"),
    QV_T("arguments"),     QV_T("java-options"),  QV_T("java-options-file")};

template <std::size_t N> bool known(const tchar* const (&names)[N], const tstring& text) {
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
        // A negative endOfFileByte switches this stop off. The cast matters where char is signed:
        // a byte of 0x80 or more would otherwise compare as a negative number.
        if (endOfFileByte >= 0 && static_cast<unsigned char>(file[i]) == endOfFileByte) {
            break;
        }
        // Just the CR directly before an LF goes: "a\r\r\nb" becomes "a\r\nb", and a CR at the
        // very end stays.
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
    // A last line without a line feed still counts; a file that ends in one gets no extra empty
    // line.
    if (from != bytes.size()) {
        lines.push_back(bytes.substr(from));
    }
    tstring current;
    Properties pending;
    // Stores the section only if it gathered a property. The assignment replaces an earlier
    // section of the same name as a whole, so of two filled [JavaOptions] blocks the second wins,
    // while an empty repeat leaves the first in place.
    const auto flush = [&] {
        if (!current.empty() && !pending.empty()) {
            result.sections[current] = pending;
            pending.clear();
            current.clear();
        }
    };
    int number = 0;
    for (const std::string& line : lines) {
        // Skipped lines are counted too, so missingBracketLine is the 1-based line in the file.
        ++number;
        // A comment is one whatever follows; a zero byte makes a line unreadable, as invalid
        // UTF-8 does.
        if (line.empty() || line[0] == ';' || line.find('\0') != std::string::npos) {
            continue;
        }
        if (!utf8model::decode(line).valid) {
            continue;
        }
        // A line that is read is kept as its bytes.
        const tstring& text = line;
        if (text[0] == QV_T('[')) {
            // The last "]" closes the head: "[a]b] c" names the section "a]b", and the text after
            // it is ignored.
            const std::size_t end = text.rfind(QV_T(']'));
            if (end == tstring::npos) {
                result.missingBracketLine = number;
                return result;
            }
            flush();
            const tstring name = text.substr(1, end - 1);
            // An unknown section leaves current empty, which drops its properties until the next
            // head.
            current = known(sectionNames, name) ? name : tstring();
            continue;
        }
        // The separator is the first "=" without a backslash right before it: "a\=b=c" splits into
        // "a\=b" and "c", the backslash staying in the name. Nothing is trimmed, so "arguments =x"
        // is not a known property.
        std::size_t separator = 0;
        while (separator < text.size() && (text[separator] != QV_T('=') ||
                                           (separator > 0 && text[separator - 1] == QV_T('\\')))) {
            ++separator;
        }
        const tstring name = text.substr(0, separator);
        // A line without a separator is all name, so "arguments" alone adds one empty value.
        const tstring value = separator < text.size() ? text.substr(separator + 1) : QV_T("");
        if (!current.empty() && known(propertyNames, name)) {
            pending[name].push_back(value);
        }
    }
    flush();
    return result;
}

// Every occurrence of `name`, scanning on after each inserted replacement.
inline tstring replaceAll(const tstring& text, const tstring& name, const tstring& replacement) {
    // The name must not be empty: find would match at the same position forever and the loop would
    // not end. expand skips such macros for this reason.
    tstring out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(name, from)) != tstring::npos; from = at + name.size()) {
        out += text.substr(from, at - from);
        out += replacement;
    }
    return out + text.substr(from);
}

// Passes of every macro in map order until one changes nothing; none when the value changes in
// more than maxPasses passes, or when a pass after the first builds a text longer than the first
// pass's result plus the larger of its length and maxGrowth.
inline std::optional<tstring> expand(const tstring& value, const std::map<tstring, tstring>& macros,
                                     int maxPasses, std::size_t maxGrowth) {
    tstring text = value;
    std::size_t limit = tstring::npos;
    for (int changes = 0;;) {
        tstring next = text;
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                continue;
            }
            // Each macro works on the result of the one before it, so a text inserted for $APPDIR
            // that holds "$BINDIR" is resolved in the same pass, while the reverse takes another
            // pass.
            next = replaceAll(next, macro.first, macro.second);
            // Checked after each macro and not once per pass, so an oversized intermediate text
            // fails even if a later macro would shorten it.
            if (changes > 0 && next.size() > limit) {
                return std::nullopt;
            }
        }
        if (next == text) {
            return text;
        }
        // Exactly maxPasses changing passes are allowed; the pass after them has to leave the text
        // alone.
        if (++changes > maxPasses) {
            return std::nullopt;
        }
        if (changes == 1) {
            // With maxGrowth 1000, a first result of 100 characters gives a limit of 1100, and one
            // of 5000 gives 10000.
            limit = next.size() + std::max(next.size(), maxGrowth);
        }
        text = next;
    }
}

// What reading a JVM options file of these bytes at `path` gives: its options, or the error.
struct OptionsFile {
    std::vector<tstring> options;
    std::string error;
};

inline bool refusedOption(const tstring& option) {
    static const tchar* const names[] = {QV_T("-jar"),
                                         QV_T("-m"),
                                         QV_T("--module"),
                                         QV_T("-cp"),
                                         QV_T("-classpath"),
                                         QV_T("--class-path"),
                                         QV_T("-p"),
                                         QV_T("--module-path"),
                                         QV_T("--upgrade-module-path"),
                                         QV_T("-Djava.class.path"),
                                         QV_T("-Djdk.module.main"),
                                         QV_T("-Djdk.module.main.class"),
                                         QV_T("-Dquorvel.app-path")};
    // The name ends at "=", a space or a tab, so "-cp", "-cp=x" and "-cp x" are refused but "-cpx"
    // is not. A colon does not end it, hence the separate prefix test for "-splash:".
    std::size_t nameEnd = 0;
    while (nameEnd < option.size() && option[nameEnd] != QV_T('=') &&
           option[nameEnd] != QV_T(' ') && option[nameEnd] != QV_T('\t')) {
        ++nameEnd;
    }
    return known(names, option.substr(0, nameEnd)) || option.rfind(QV_T("-splash:"), 0) == 0;
}

inline OptionsFile readOptionsFile(const std::string& file, const tstring& path, int endOfFileByte,
                                   std::size_t maxSize) {
    OptionsFile result;
    // Options gathered before the bad line are dropped, so a result with an error never carries
    // options.
    const auto fail = [&result](const tstrings::TextBuilder& message) {
        result.error = message.utf8();
        result.options.clear();
        return result;
    };
    // Measures the raw bytes, before textMode removes any; a file of exactly maxSize bytes passes.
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
        // Unlike parse, which skips an unreadable line, this refuses the whole file, and it does
        // so before comments are recognised, so a zero byte in a "#" line fails too.
        if (line.find('\0') != std::string::npos) {
            return fail(tstrings::TextBuilder()
                        << "Error in JVM options file \"" << path << "\" at line " << number
                        << ": it holds a zero byte");
        }
        // A line that is read is kept as its bytes.
        tstring text = line;
        if (!utf8model::decode(line).valid) {
            return fail(tstrings::TextBuilder() << "Error in JVM options file \"" << path
                                                << "\" at line " << number << ": it is not UTF-8");
        }
        const auto blank = [](tchar c) {
            return c == QV_T(' ') || c == QV_T('\t') || c == QV_T('\r');
        };
        while (!text.empty() && blank(text.back())) {
            text.pop_back();
        }
        while (!text.empty() && blank(text.front())) {
            text.erase(0, 1);
        }
        if (text.empty() || text[0] == QV_T('#')) {
            continue;
        }
        // The dash is tested first, so a line such as "app.jar" gets that message and
        // refusedOption sees only text that starts with "-".
        const char* const why = text[0] != QV_T('-')  ? "does not start with \"-\""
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

inline tstring joined(const std::vector<tstring>& values) {
    tstring out;
    for (std::size_t i = 0; i != values.size(); ++i) {
        // Separators go between values only, but an empty value still gets its place: "a", "", "b"
        // has two separators in a row.
        if (i != 0) {
            out += FileUtils::pathListSeparator;
        }
        out += values[i];
    }
    return out;
}

// The JVM arguments after the launcher path, in the fixed order of the steps.
inline std::vector<tstring> jvmArguments(const Sections& sections, const tstring& appPath) {
    // Gives a pointer into sections, or null when the section or property is absent. The calls to
    // back() below rely on a stored property having at least one value, which parse ensures by
    // creating an entry only to add to it.
    const auto values = [&sections](const tchar* section,
                                    const tchar* property) -> const std::vector<tstring>* {
        const auto s = sections.find(section);
        if (s == sections.end()) {
            return nullptr;
        }
        const auto p = s->second.find(property);
        return p == s->second.end() ? nullptr : &p->second;
    };
    std::vector<tstring> args;
    if (const auto* v = values(QV_T("Application"), QV_T("app.modulepath"))) {
        args.push_back(QV_T("--module-path"));
        args.push_back(joined(*v));
    }
    if (const auto* v = values(QV_T("Application"), QV_T("app.classpath"))) {
        args.push_back(QV_T("-classpath"));
        args.push_back(joined(*v));
    }
    if (const auto* v = values(QV_T("Application"), QV_T("app.splash"))) {
        // Asks the file system at the time of the call, so the same sections can give different
        // arguments once the image appears or goes. Of several splash values the last counts.
        if (FileUtils::pathExists(v->back())) {
            args.push_back(QV_T("-splash:") + v->back());
        }
    }
    if (const auto* v = values(QV_T("JavaOptions"), QV_T("java-options"))) {
        args.insert(args.end(), v->begin(), v->end());
    }
    // Follows the java-options because the JVM keeps the last of repeated -D settings, so a
    // configured value cannot replace this one.
    args.push_back(QV_T("-Dquorvel.app-path=") + appPath);
    if (const auto* v = values(QV_T("Application"), QV_T("app.mainmodule"))) {
        args.push_back(QV_T("-m"));
        args.push_back(v->back());
    }
    if (const auto* v = values(QV_T("Application"), QV_T("app.mainclass"))) {
        args.push_back(v->back());
    }
    if (const auto* v = values(QV_T("Application"), QV_T("app.mainjar"))) {
        args.push_back(QV_T("-jar"));
        args.push_back(v->back());
    }
    // These come last: the java command hands whatever follows the main module, class or jar to
    // the application.
    if (const auto* v = values(QV_T("ArgOptions"), QV_T("arguments"))) {
        args.insert(args.end(), v->begin(), v->end());
    }
    return args;
}

} // namespace configmodel
