#include "CfgFile.h"

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "TextFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

const CfgFile::SectionKey CfgFile::secNone(L"");
const CfgFile::SectionKey CfgFile::secApplication(L"Application");
const CfgFile::SectionKey CfgFile::secJavaOptions(L"JavaOptions");
const CfgFile::SectionKey CfgFile::secAppCdsJavaOptions(L"AppCDSJavaOptions");
const CfgFile::SectionKey
    CfgFile::secAppCdsGenerateCacheJavaOptions(L"AppCDSGenerateCacheJavaOptions");
const CfgFile::SectionKey CfgFile::secArgOptions(L"ArgOptions");

const CfgFile::PropertyKey CfgFile::propAppVersion(L"app.version");
const CfgFile::PropertyKey CfgFile::propAppMainJar(L"app.mainjar");
const CfgFile::PropertyKey CfgFile::propAppMainModule(L"app.mainmodule");
const CfgFile::PropertyKey CfgFile::propAppMainClass(L"app.mainclass");
const CfgFile::PropertyKey CfgFile::propAppClasspath(L"app.classpath");
const CfgFile::PropertyKey CfgFile::propAppModulePath(L"app.modulepath");
const CfgFile::PropertyKey CfgFile::propAppRuntime(L"app.runtime");
const CfgFile::PropertyKey CfgFile::propAppSplash(L"app.splash");
const CfgFile::PropertyKey CfgFile::propAppMemory(L"app.memory");
const CfgFile::PropertyKey CfgFile::propArguments(L"arguments");
const CfgFile::PropertyKey CfgFile::propJavaOptions(L"java-options");

namespace {

template <class Key, std::size_t N>
std::optional<Key> findKey(const Key* const (&keys)[N], const tstring& text) {
    for (const Key* key : keys) {
        if (text == key->text()) {
            return *key;
        }
    }
    return std::nullopt;
}

std::string missingBracket(const tstring& path, int lineNumber) {
    return (tstrings::TextBuilder()
            << "Error parsing [" << path << "] file at " << lineNumber << ": Missing ']' character")
        .utf8();
}

// Collects the sections of one file, line by line.
class CfgParser {
public:
    // False for a section head without "]".
    bool addLine(const std::string& bytes) {
        ++lineNumber;
        // Invalid UTF-8 converts to empty text, so such a line is skipped like a blank one.
        tstring line = tstrings::fromUtf8(bytes);
        if (line.empty() || line[0] == L';') {
            return true;
        }
        if (line[0] == L'[') {
            return openSection(line);
        }
        addProperty(std::move(line));
        return true;
    }

    CfgFile::SectionMap finish() {
        flush();
        return std::move(content);
    }

    int lines() const { return lineNumber; }

private:
    bool openSection(const tstring& line) {
        const std::size_t end = line.rfind(L']');
        if (end == tstring::npos) {
            return false;
        }
        flush();
        current = CfgFile::findSectionKey(line.substr(1, end - 1)).value_or(CfgFile::secNone);
        return true;
    }

    void addProperty(tstring line) {
        if (current == CfgFile::secNone) {
            return;
        }
        const std::size_t separator = CfgFile::findSeparator(line);
        const auto key = CfgFile::findPropertyKey(line.substr(0, separator));
        if (!key) {
            return;
        }
        // The value is cut out in place: a line may be megabytes long.
        line.erase(0, separator == tstring::npos ? line.size() : separator + 1);
        pending[*key].push_back(std::move(line));
    }

    // A later occurrence of a section replaces an earlier one only when it gave properties.
    void flush() {
        if (current == CfgFile::secNone || pending.empty()) {
            return;
        }
        content[current] = std::move(pending);
        pending.clear();
        current = CfgFile::secNone;
    }

    CfgFile::SectionMap content;
    CfgFile::SectionKey current = CfgFile::secNone;
    CfgFile::PropertyMap pending;
    int lineNumber = 0;
};

std::size_t countOccurrences(const tstring& text, const tstring& name) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(name); pos != tstring::npos;
         pos = text.find(name, pos + name.size())) {
        ++count;
    }
    return count;
}

enum class Pass { unchanged, replaced, tooLong };

// One pass of every macro in map order into `result`. Counts first, so that a text longer than
// `limit` is refused before it is built.
Pass replaceMacros(const tstring& value, const CfgFile::MacroMap& macros, std::size_t limit,
                   tstring& result) {
    const tstring* text = &value;
    for (const auto& macro : macros) {
        const tstring& name = macro.first;
        const tstring& replacement = macro.second;
        const std::size_t count = name.empty() ? 0 : countOccurrences(*text, name);
        if (count == 0) {
            continue;
        }
        if (replacement.size() > name.size()) {
            const std::size_t room = limit - std::min(limit, text->size());
            if (count > room / (replacement.size() - name.size())) {
                return Pass::tooLong;
            }
        }
        result = tstrings::replace(*text, name, replacement);
        text = &result;
    }
    return text == &result ? Pass::replaced : Pass::unchanged;
}

// The value expanded pass after pass until a pass changes nothing; nullopt when that would not
// happen within the bounds of CfgFile::expandMacros.
std::optional<tstring> expandValue(const tstring& value, const CfgFile::MacroMap& macros) {
    tstring current;
    if (replaceMacros(value, macros, tstring::npos, current) == Pass::unchanged) {
        return value;
    }
    if (current == value) {
        return current;
    }
    const std::size_t limit =
        current.size() + std::max(current.size(), CfgFile::maxExpansionGrowth);
    tstring next;
    for (int passes = 1;; ++passes) {
        const Pass pass = replaceMacros(current, macros, limit, next);
        if (pass == Pass::unchanged || (pass == Pass::replaced && next == current)) {
            break;
        }
        if (pass == Pass::tooLong || passes == CfgFile::maxExpansionPasses) {
            return std::nullopt;
        }
        current.swap(next);
    }
    return current;
}

} // namespace

CfgFile CfgFile::load(const tstring& path) {
    TextFileReader reader(path);
    if (!reader.isOpen()) {
        const std::string error = lastCRTError();
        throw makeError(tstrings::TextBuilder()
                            << "Error opening \"" << path << "\" file: " << error,
                        QV_SOURCE_POS);
    }
    CfgParser parser;
    std::vector<char> buffer(1 << 16);
    std::string line;
    for (std::size_t got; (got = reader.read(buffer.data(), buffer.size())) != 0;) {
        const char* from = buffer.data();
        const char* const end = from + got;
        for (const char* lf; (lf = static_cast<const char*>(std::memchr(from, '\n', end - from)));
             from = lf + 1) {
            line.append(from, lf);
            if (!parser.addLine(line)) {
                throw makeError(missingBracket(path, parser.lines()), QV_SOURCE_POS);
            }
            line.clear();
        }
        line.append(from, end);
    }
    if (reader.failed()) {
        errno = reader.readError();
        const std::string error = lastCRTError();
        throw makeError(tstrings::TextBuilder()
                            << "Failed to read \"" << path << "\" file up to the end: " << error,
                        QV_SOURCE_POS);
    }
    if (!line.empty() && !parser.addLine(line)) {
        throw makeError(missingBracket(path, parser.lines()), QV_SOURCE_POS);
    }
    CfgFile result;
    result.content = parser.finish();
    return result;
}

std::optional<CfgFile::SectionKey> CfgFile::findSectionKey(const tstring& text) {
    static const SectionKey* const keys[] = {&secApplication, &secJavaOptions,
                                             &secAppCdsJavaOptions,
                                             &secAppCdsGenerateCacheJavaOptions, &secArgOptions};
    return findKey(keys, text);
}

std::optional<CfgFile::PropertyKey> CfgFile::findPropertyKey(const tstring& text) {
    static const PropertyKey* const keys[] = {
        &propAppVersion,   &propAppMainJar,    &propAppMainModule, &propAppMainClass,
        &propAppClasspath, &propAppModulePath, &propAppRuntime,    &propAppSplash,
        &propAppMemory,    &propArguments,     &propJavaOptions};
    return findKey(keys, text);
}

std::size_t CfgFile::findSeparator(const tstring& line) {
    std::size_t pos = line.find(L'=');
    while (pos != tstring::npos && pos > 0 && line[pos - 1] == L'\\') {
        pos = line.find(L'=', pos + 1);
    }
    return pos;
}

const CfgFile::PropertyMap& CfgFile::sectionProperties(const SectionKey& section) const {
    const auto found = content.find(section);
    return found == content.end() ? emptyProperties : found->second;
}

tstring CfgFile::lastValue(const PropertyMap::value_type& property) {
    return property.second.empty() ? tstring() : property.second.back();
}

tstring CfgFile::joinedValues(const PropertyMap::value_type& property) {
    return tstrings::join(property.second, tstring(1, FileUtils::pathListSeparator));
}

void CfgFile::setValues(const SectionKey& section, const PropertyKey& property,
                        const tstring_array& values) {
    content[section][property] = values;
}

CfgFile CfgFile::expandMacros(const MacroMap& macros) const {
    CfgFile result;
    for (const auto& section : content) {
        PropertyMap& properties = result.content[section.first];
        for (const auto& property : section.second) {
            tstring_array& values = properties[property.first];
            values.reserve(property.second.size());
            for (const tstring& value : property.second) {
                std::optional<tstring> expanded = expandValue(value, macros);
                if (!expanded) {
                    throw makeError(tstrings::TextBuilder()
                                        << "Macro expansion of \"" << property.first.text()
                                        << "\" value \"" << value << "\" does not end",
                                    QV_SOURCE_POS);
                }
                values.push_back(std::move(*expanded));
            }
        }
    }
    return result;
}
