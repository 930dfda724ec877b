#include "CfgFile.h"

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "TextFileReader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

const CfgFile::SectionKey CfgFile::secNone(QV_T(""));
const CfgFile::SectionKey CfgFile::secApplication(QV_T("Application"));
const CfgFile::SectionKey CfgFile::secJavaOptions(QV_T("JavaOptions"));
const CfgFile::SectionKey CfgFile::secAppCdsJavaOptions(QV_T("AppCDSJavaOptions"));
const CfgFile::SectionKey
    CfgFile::secAppCdsGenerateCacheJavaOptions(QV_T("AppCDSGenerateCacheJavaOptions"));
const CfgFile::SectionKey CfgFile::secArgOptions(QV_T("ArgOptions"));

const CfgFile::PropertyKey CfgFile::propAppVersion(QV_T("app.version"));
const CfgFile::PropertyKey CfgFile::propAppMainJar(QV_T("app.mainjar"));
const CfgFile::PropertyKey CfgFile::propAppMainModule(QV_T("app.mainmodule"));
const CfgFile::PropertyKey CfgFile::propAppMainClass(QV_T("app.mainclass"));
const CfgFile::PropertyKey CfgFile::propAppClasspath(QV_T("app.classpath"));
const CfgFile::PropertyKey CfgFile::propAppModulePath(QV_T("app.modulepath"));
const CfgFile::PropertyKey CfgFile::propAppRuntime(QV_T("app.runtime"));
const CfgFile::PropertyKey CfgFile::propAppSplash(QV_T("app.splash"));
const CfgFile::PropertyKey CfgFile::propAppMemory(QV_T("app.memory"));
const CfgFile::PropertyKey CfgFile::propAppClassDataArchive(QV_T("app.class-data-archive"));
const CfgFile::PropertyKey CfgFile::propAppSingleInstance(QV_T("app.single-instance"));
const CfgFile::PropertyKey CfgFile::propArguments(QV_T("arguments"));
const CfgFile::PropertyKey CfgFile::propJavaOptions(QV_T("java-options"));
const CfgFile::PropertyKey CfgFile::propJavaOptionsFile(QV_T("java-options-file"));

namespace {

const CfgFile::SectionKey* const sectionKeys[] = {
    &CfgFile::secApplication, &CfgFile::secJavaOptions, &CfgFile::secAppCdsJavaOptions,
    &CfgFile::secAppCdsGenerateCacheJavaOptions, &CfgFile::secArgOptions};

const CfgFile::PropertyKey* const propertyKeys[] = {
    &CfgFile::propAppVersion,         &CfgFile::propAppMainJar,   &CfgFile::propAppMainModule,
    &CfgFile::propAppMainClass,       &CfgFile::propAppClasspath, &CfgFile::propAppModulePath,
    &CfgFile::propAppRuntime,         &CfgFile::propAppSplash,    &CfgFile::propAppMemory,
    &CfgFile::propArguments,          &CfgFile::propJavaOptions,  &CfgFile::propJavaOptionsFile,
    &CfgFile::propAppClassDataArchive, &CfgFile::propAppSingleInstance};

// A stretch of a UTF-8 line as it came from the file.
struct Bytes {
    const char* data;
    std::size_t size;
};

bool sameText(const tstring& text, const tchar* name) {
    return text == name;
}

// The names are ASCII, and no byte of a multi-byte UTF-8 sequence is: equal bytes are equal text.
bool sameText(const Bytes& bytes, const tchar* name) {
    for (std::size_t i = 0; i != bytes.size; ++i) {
        if (name[i] == QV_T('\0') || static_cast<unsigned char>(bytes.data[i]) != name[i]) {
            return false;
        }
    }
    return name[bytes.size] == QV_T('\0');
}

template <class Key, std::size_t N, class Text>
std::optional<Key> findKey(const Key* const (&keys)[N], const Text& text) {
    for (const Key* key : keys) {
        if (sameText(text, key->text())) {
            return *key;
        }
    }
    return std::nullopt;
}

// As CfgFile::findSeparator, on the bytes: "=" and "\" never occur inside a multi-byte sequence.
std::size_t findSeparator(const Bytes& line) {
    const char* const end = line.data + line.size;
    for (const char* at = line.data;
         (at = static_cast<const char*>(std::memchr(at, '=', static_cast<std::size_t>(end - at))));
         ++at) {
        if (at == line.data || at[-1] != '\\') {
            return static_cast<std::size_t>(at - line.data);
        }
    }
    return tstring::npos;
}

std::string missingBracket(const tstring& path, int lineNumber) {
    return (tstrings::TextBuilder()
            << "Error parsing [" << path << "] file at " << lineNumber << ": Missing ']' character")
        .utf8();
}

// Collects the sections of one file, line by line.
class CfgParser {
public:
    explicit CfgParser(const tstring& path) : path(path) {}

    // False for a section head without "]". Invalid UTF-8 converts to empty text, so such a line
    // is skipped like a blank one; a comment is skipped whether it converts or not. So is a line
    // with a zero byte: the runtime's arguments and the error texts are C strings, which would
    // end the value there. The trace names every line but a comment that is skipped for its
    // bytes.
    bool addLine(const Bytes& line) {
        ++lineNumber;
        if (line.size == 0 || line.data[0] == ';') {
            return true;
        }
        if (std::memchr(line.data, 0, line.size)) {
            traceDropped("it holds a zero byte");
            return true;
        }
        if (line.data[0] == '[') {
            return openSection(line);
        }
        addProperty(line);
        return true;
    }

    CfgFile::SectionMap finish() {
        flush();
        return std::move(content);
    }

    int lines() const { return lineNumber; }

private:
    void traceDropped(const char* reason) const {
        QV_TRACE("Dropped line " << lineNumber << " of \"" << path << "\": " << reason);
    }

    // For a line dropped whatever its text: converted only when the trace would show it.
    void traceIfNotUtf8(const Bytes& line) const {
        if (Logger::defaultLogger().isLoggable(LOG_TRACE) &&
            tstrings::fromUtf8(line.data, line.size).empty()) {
            traceDropped(notUtf8);
        }
    }

    bool openSection(const Bytes& bytes) {
        const tstring line = tstrings::fromUtf8(bytes.data, bytes.size);
        if (line.empty()) {
            traceDropped(notUtf8);
            return true;
        }
        const std::size_t end = line.rfind(QV_T(']'));
        if (end == tstring::npos) {
            return false;
        }
        flush();
        current = findKey(sectionKeys, line.substr(1, end - 1)).value_or(CfgFile::secNone);
        return true;
    }

    // Name and value are split in the bytes, where "=" lies where it lies in the text, and only
    // the value is converted: a line may be megabytes long.
    void addProperty(const Bytes& line) {
        if (current == CfgFile::secNone) {
            traceIfNotUtf8(line);
            return;
        }
        const std::size_t separator = findSeparator(line);
        const std::size_t nameSize = separator == tstring::npos ? line.size : separator;
        const auto key = findKey(propertyKeys, Bytes{line.data, nameSize});
        if (!key) {
            traceIfNotUtf8(line);
            return;
        }
        const std::size_t valueStart = separator == tstring::npos ? line.size : separator + 1;
        const std::size_t valueSize = line.size - valueStart;
        tstring value = tstrings::fromUtf8(line.data + valueStart, valueSize);
        // The name is ASCII: invalid UTF-8 in the value makes the whole line a blank one.
        if (value.empty() && valueSize != 0) {
            traceDropped(notUtf8);
            return;
        }
        values(*key).push_back(std::move(value));
    }

    // Consecutive lines mostly give the same property: its list is kept at hand.
    tstring_array& values(const CfgFile::PropertyKey& key) {
        if (lastValues == nullptr || key != lastKey) {
            lastKey = key;
            lastValues = &pending[key];
        }
        return *lastValues;
    }

    // A later occurrence of a section replaces an earlier one only when it gave properties.
    void flush() {
        if (current == CfgFile::secNone || pending.empty()) {
            return;
        }
        // The lists live through the launch: no spare room from growing them line by line.
        for (auto& property : pending) {
            property.second.shrink_to_fit();
        }
        content[current] = std::move(pending);
        pending.clear();
        lastValues = nullptr;
        current = CfgFile::secNone;
    }

    static constexpr const char* notUtf8 = "it is not UTF-8";

    const tstring& path;
    CfgFile::SectionMap content;
    CfgFile::SectionKey current = CfgFile::secNone;
    CfgFile::PropertyMap pending;
    CfgFile::PropertyKey lastKey = CfgFile::propAppVersion;
    tstring_array* lastValues = nullptr;
    int lineNumber = 0;
};

// Collects the part of a line that a read cut off. A line that outgrows one read gets room for the
// rest of the file at once, which bounds it, instead of growing by doubling.
class CutLine {
public:
    CutLine(std::size_t readSize, std::size_t fileSize) : readSize(readSize), fileSize(fileSize) {}

    bool empty() const { return text.empty(); }
    Bytes bytes() const { return {text.data(), text.size()}; }
    void clear() { text.clear(); }

    // `offset`: where `from` lies in the file's text.
    void append(const char* from, const char* to, std::size_t offset) {
        if (text.empty()) {
            start = offset;
        }
        const std::size_t needed = text.size() + static_cast<std::size_t>(to - from);
        if (needed > text.capacity() && needed > readSize && fileSize >= start + needed) {
            text.reserve(fileSize - start);
        }
        text.append(from, to);
    }

private:
    std::string text;
    std::size_t readSize;
    std::size_t fileSize;
    std::size_t start = 0;
};

// Whether an occurrence of `name` could share a character with an inserted `text`, whatever text
// surrounds the insertion: some shift of the name against the text agrees wherever they meet.
bool canOverlap(const tstring& name, const tstring& text) {
    const std::ptrdiff_t nameSize = static_cast<std::ptrdiff_t>(name.size());
    const std::ptrdiff_t textSize = static_cast<std::ptrdiff_t>(text.size());
    for (std::ptrdiff_t shift = 1 - nameSize; shift < textSize; ++shift) {
        const std::ptrdiff_t end = std::min(textSize, shift + nameSize);
        bool agree = true;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, shift); agree && i < end; ++i) {
            agree = text[i] == name[i - shift];
        }
        if (agree) {
            return true;
        }
    }
    return false;
}

// A pass leaves a macro name behind only inside or across an inserted replacement (the scan
// replaces every other occurrence), or where an empty one joined its neighbours. When neither
// can happen, the pass that would confirm the result is not needed.
bool settlesInOnePass(const CfgFile::MacroMap& macros) {
    for (const auto& inserted : macros) {
        if (inserted.first.empty()) {
            continue;
        }
        if (inserted.second.empty()) {
            return false;
        }
        for (const auto& searched : macros) {
            if (!searched.first.empty() && canOverlap(searched.first, inserted.second)) {
                return false;
            }
        }
    }
    return true;
}

// No two names can share a character wherever they stand: their occurrences never overlap.
bool namesAreDisjoint(const CfgFile::MacroMap& macros) {
    for (auto a = macros.begin(); a != macros.end(); ++a) {
        for (auto b = std::next(a); b != macros.end(); ++b) {
            if (!a->first.empty() && !b->first.empty() && canOverlap(a->first, b->first)) {
                return false;
            }
        }
    }
    return true;
}

enum class Expansion { unchanged, expanded, endless };

// Expands value after value with one macro map.
class MacroExpander {
public:
    explicit MacroExpander(const CfgFile::MacroMap& macros)
        : macros(macros), onePass(settlesInOnePass(macros)),
          oneScan(onePass && namesAreDisjoint(macros)), firstChars(firstCharsOf(macros)) {}

    // Passes until one changes nothing; `expanded` receives the result unless it is the value.
    // Endless when that would not happen within the bounds of CfgFile::expandMacros.
    Expansion expand(const tstring& value, tstring& expanded) {
        if (oneScan) {
            return replaceInOneScan(value, expanded) ? Expansion::expanded : Expansion::unchanged;
        }
        if (replaceMacros(value, tstring::npos, expanded) == Pass::unchanged) {
            return Expansion::unchanged;
        }
        if (onePass) {
            return Expansion::expanded;
        }
        if (expanded == value) {
            return Expansion::unchanged;
        }
        const std::size_t limit =
            expanded.size() + std::max(expanded.size(), CfgFile::maxExpansionGrowth);
        tstring next;
        for (int passes = 1;; ++passes) {
            const Pass pass = replaceMacros(expanded, limit, next);
            if (pass == Pass::unchanged || (pass == Pass::replaced && next == expanded)) {
                return Expansion::expanded;
            }
            if (pass == Pass::tooLong || passes == CfgFile::maxExpansionPasses) {
                return Expansion::endless;
            }
            expanded.swap(next);
        }
    }

    // The size of the value's expansion into `size`; where one scan settles it, counted without
    // building it.
    Expansion measure(const tstring& value, tstring& expanded, std::size_t& size) {
        if (oneScan) {
            bool any = false;
            size = scannedSize(value, any);
            return any ? Expansion::expanded : Expansion::unchanged;
        }
        const Expansion expansion = expand(value, expanded);
        size = expansion == Expansion::expanded ? expanded.size() : value.size();
        return expansion;
    }

    // The value's expansion appended to `out`; where one scan settles it, straight from the value.
    void appendExpansion(const tstring& value, tstring& out, tstring& expanded) {
        if (oneScan) {
            appendScanned(value, out);
            return;
        }
        out += expand(value, expanded) == Expansion::expanded ? expanded : value;
    }

private:
    enum class Pass { unchanged, replaced, tooLong };
    typedef CfgFile::MacroMap::value_type Macro;

    static tstring firstCharsOf(const CfgFile::MacroMap& macros) {
        tstring chars;
        for (const Macro& macro : macros) {
            if (!macro.first.empty() && chars.find(macro.first[0]) == tstring::npos) {
                chars += macro.first[0];
            }
        }
        return chars;
    }

    // One pass of every macro in map order into `result`, one scan per macro: the occurrences
    // found give the exact size, so a text longer than `limit` is refused before it is built.
    Pass replaceMacros(const tstring& value, std::size_t limit, tstring& result) {
        const tstring* text = &value;
        for (const Macro& macro : macros) {
            const tstring& name = macro.first;
            const tstring& replacement = macro.second;
            if (!findAll(*text, name)) {
                continue;
            }
            if (replacement.size() > name.size()) {
                const std::size_t room = limit - std::min(limit, text->size());
                if (found.size() > room / (replacement.size() - name.size())) {
                    return Pass::tooLong;
                }
            }
            result = replaceFound(*text, macro);
            text = &result;
        }
        return text == &result ? Pass::replaced : Pass::unchanged;
    }

    bool findAll(const tstring& text, const tstring& name) {
        found.clear();
        if (name.empty()) {
            return false;
        }
        for (std::size_t pos = text.find(name); pos != tstring::npos;
             pos = text.find(name, pos + name.size())) {
            found.push_back(pos);
        }
        return !found.empty();
    }

    // With disjoint names and replacements that form none, the pass in map order replaces
    // exactly the occurrences of any name that one scan from left to right finds. The first scan
    // counts the result's size, the second builds it: positions are not kept, a value may hold
    // hundreds of thousands.
    bool replaceInOneScan(const tstring& value, tstring& result) const {
        bool any = false;
        const std::size_t size = scannedSize(value, any);
        if (!any) {
            return false;
        }
        result.clear();
        result.reserve(size);
        appendScanned(value, result);
        return true;
    }

    std::size_t scannedSize(const tstring& value, bool& any) const {
        std::size_t size = value.size();
        scan(value, [&size, &any](std::size_t, const Macro& macro) {
            size = size - macro.first.size() + macro.second.size();
            any = true;
        });
        return size;
    }

    void appendScanned(const tstring& value, tstring& out) const {
        std::size_t from = 0;
        scan(value, [&out, &value, &from](std::size_t pos, const Macro& macro) {
            out.append(value, from, pos - from);
            out += macro.second;
            from = pos + macro.first.size();
        });
        out.append(value, from, tstring::npos);
    }

    template <class OnMacro> void scan(const tstring& value, OnMacro onMacro) const {
        std::size_t pos = nextCandidate(value, 0);
        while (pos != tstring::npos) {
            const Macro* const macro = macroAt(value, pos);
            if (macro == nullptr) {
                pos = nextCandidate(value, pos + 1);
                continue;
            }
            onMacro(pos, *macro);
            pos = nextCandidate(value, pos + macro->first.size());
        }
    }

    std::size_t nextCandidate(const tstring& text, std::size_t from) const {
        return firstChars.size() == 1 ? text.find(firstChars[0], from)
                                      : text.find_first_of(firstChars, from);
    }

    const Macro* macroAt(const tstring& text, std::size_t pos) const {
        for (const Macro& macro : macros) {
            if (!macro.first.empty() && text.compare(pos, macro.first.size(), macro.first) == 0) {
                return &macro;
            }
        }
        return nullptr;
    }

    // The text with the macro put in at every found position.
    tstring replaceFound(const tstring& text, const Macro& macro) const {
        tstring result;
        result.reserve(text.size() - found.size() * macro.first.size() +
                       found.size() * macro.second.size());
        std::size_t from = 0;
        for (const std::size_t pos : found) {
            result.append(text, from, pos - from);
            result += macro.second;
            from = pos + macro.first.size();
        }
        result.append(text, from, tstring::npos);
        return result;
    }

    const CfgFile::MacroMap& macros;
    const bool onePass;
    const bool oneScan;
    const tstring firstChars;
    std::vector<std::size_t> found; // reused from value to value
};

// Replaces the values by their expansions joined with the path-list separator, whose size the
// caller has counted: the values are expanded once more instead of being held expanded, since
// they have been checked to end.
void joinExpanded(MacroExpander& expander, tstring_array& values, std::size_t size,
                  tstring& expanded) {
    tstring joined;
    joined.reserve(size);
    for (const tstring& value : values) {
        if (&value != &values.front()) {
            joined += FileUtils::pathListSeparator;
        }
        expander.appendExpansion(value, joined, expanded);
    }
    tstring_array one;
    one.push_back(std::move(joined));
    values.swap(one);
}

} // namespace

CfgFile CfgFile::load(const tstring& path) {
    TextFileReader reader(path);
    if (!reader.isOpen()) {
        TextFileReader::refuseOpen(path, QV_SOURCE_POS);
    }
    CfgParser parser(path);
    constexpr std::size_t readSize = 1 << 16;
    const std::size_t fileSize = reader.sizeHint();
    // No larger than the file: a small configuration costs no 64 KB of fresh memory.
    std::vector<char> buffer(fileSize != 0 && fileSize < readSize ? fileSize + 1 : readSize);
    // Lines that one read holds whole go to the parser straight from the buffer.
    CutLine cut(readSize, fileSize);
    std::size_t offset = 0;
    for (std::size_t got; (got = reader.read(buffer.data(), buffer.size())) != 0; offset += got) {
        const char* const begin = buffer.data();
        const char* const end = begin + got;
        const char* from = begin;
        if (offset == 0) {
            const TextFileReader::Start start = TextFileReader::startOf(begin, got);
            if (start == TextFileReader::Start::utf16) {
                TextFileReader::refuseUtf16(path, QV_SOURCE_POS);
            }
            if (start == TextFileReader::Start::utf8Mark) {
                from += TextFileReader::utf8MarkSize;
            }
        }
        for (const char* lf; (lf = static_cast<const char*>(std::memchr(from, '\n', end - from)));
             from = lf + 1) {
            Bytes line{from, static_cast<std::size_t>(lf - from)};
            if (!cut.empty()) {
                cut.append(from, lf, offset + (from - begin));
                line = cut.bytes();
            }
            if (!parser.addLine(line)) {
                throw makeError(missingBracket(path, parser.lines()), QV_SOURCE_POS);
            }
            cut.clear();
        }
        cut.append(from, end, offset + (from - begin));
    }
    if (reader.failed()) {
        reader.refuseRead(path, QV_SOURCE_POS);
    }
    if (!cut.empty() && !parser.addLine(cut.bytes())) {
        throw makeError(missingBracket(path, parser.lines()), QV_SOURCE_POS);
    }
    // The last lists are made compact next, which is no time to hold the buffer too.
    std::vector<char>().swap(buffer);
    CfgFile result;
    result.content = parser.finish();
    return result;
}

std::optional<CfgFile::SectionKey> CfgFile::findSectionKey(const tstring& text) {
    return findKey(sectionKeys, text);
}

std::optional<CfgFile::PropertyKey> CfgFile::findPropertyKey(const tstring& text) {
    return findKey(propertyKeys, text);
}

std::size_t CfgFile::findSeparator(const tstring& line) {
    std::size_t pos = line.find(QV_T('='));
    while (pos != tstring::npos && pos > 0 && line[pos - 1] == QV_T('\\')) {
        pos = line.find(QV_T('='), pos + 1);
    }
    return pos;
}

const CfgFile::PropertyMap& CfgFile::sectionProperties(const SectionKey& section) const {
    const auto found = content.find(section);
    return found == content.end() ? emptyProperties : found->second;
}

CfgFile::PropertyMap CfgFile::takeSectionProperties(const SectionKey& section) {
    const auto found = content.find(section);
    if (found == content.end()) {
        return PropertyMap();
    }
    PropertyMap properties = std::move(found->second);
    content.erase(found);
    return properties;
}

tstring CfgFile::lastValue(const PropertyMap::value_type& property) {
    return property.second.empty() ? tstring() : property.second.back();
}

tstring CfgFile::lastValue(PropertyMap::value_type&& property) {
    return property.second.empty() ? tstring() : std::move(property.second.back());
}

tstring CfgFile::joinedValues(const PropertyMap::value_type& property) {
    return tstrings::join(property.second, tstring(1, FileUtils::pathListSeparator));
}

tstring CfgFile::joinedValues(PropertyMap::value_type&& property) {
    if (property.second.size() == 1) {
        return std::move(property.second.front());
    }
    return joinedValues(static_cast<const PropertyMap::value_type&>(property));
}

bool CfgFile::anyValueHolds(const tstring& text) const {
    for (const auto& section : content) {
        for (const auto& property : section.second) {
            for (const tstring& value : property.second) {
                if (value.find(text) != tstring::npos) {
                    return true;
                }
            }
        }
    }
    return false;
}

void CfgFile::setValues(const SectionKey& section, const PropertyKey& property,
                        const tstring_array& values) {
    content[section][property] = values;
}

CfgFile CfgFile::expandMacros(const MacroMap& macros) const& {
    CfgFile copy(*this);
    return std::move(copy).expandMacros(macros);
}

CfgFile CfgFile::expandMacros(const MacroMap& macros) && {
    expandMacros(macros, nullptr);
    return std::move(*this);
}

CfgFile CfgFile::expandMacrosJoining(const MacroMap& macros, const SectionKey& section,
                                     const PropertyKey& property) && {
    const tstring_array* joined = nullptr;
    const auto foundSection = content.find(section);
    if (foundSection != content.end()) {
        const auto foundProperty = foundSection->second.find(property);
        if (foundProperty != foundSection->second.end()) {
            joined = &foundProperty->second;
        }
    }
    expandMacros(macros, joined);
    return std::move(*this);
}

void CfgFile::expandMacros(const MacroMap& macros, const tstring_array* joined) {
    MacroExpander expander(macros);
    tstring expanded;
    for (auto& section : content) {
        for (auto& property : section.second) {
            const bool joining = &property.second == joined && property.second.size() > 1;
            std::size_t joinedSize = property.second.size() - 1;
            for (tstring& value : property.second) {
                std::size_t size = 0;
                const Expansion expansion = joining ? expander.measure(value, expanded, size)
                                                    : expander.expand(value, expanded);
                if (expansion == Expansion::endless) {
                    throw makeError(tstrings::TextBuilder()
                                        << "Macro expansion of \"" << property.first.text()
                                        << "\" value \"" << value << "\" does not end",
                                    QV_SOURCE_POS);
                }
                if (joining) {
                    joinedSize += size;
                } else if (expansion == Expansion::expanded) {
                    value = std::move(expanded);
                }
            }
            if (joining) {
                joinExpanded(expander, property.second, joinedSize, expanded);
            }
        }
    }
}
