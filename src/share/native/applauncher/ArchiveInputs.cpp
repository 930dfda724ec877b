/*
 * Writes down, as one text, what an archive of the application's classes depends on: the runtime,
 * the options, the environment and the files on the class and module paths. describe first refuses
 * starts that choose sharing themselves, then fills an Inputs object through describeRuntime,
 * describeStart and addPaths in a fixed order. The text is meant to be hashed, so equal starts
 * must give equal text, and a changed jar, option or runtime a different one. Where no archive can
 * be made, standAside raises and no text comes out.
 */
#include "ArchiveInputs.h"

#include "ArchiveText.h"
#include "CacheFiles.h"
#include "FileUtils.h"
#include "SysInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using archivetext::standAside;

// The variables the runtime takes options or a class path from besides its command line, under
// JLI_Launch (JDK_JAVA_OPTIONS is read by the runtime's java program only); CLASSPATH last, as the
// class path of a start that names none.
const tchar* const runtimeVariables[] = {QV_T("JAVA_TOOL_OPTIONS"), QV_T("_JAVA_OPTIONS"),
                                         QV_T("CLASSPATH")};

// The JVM's own choices about sharing: with them an archive of ours would fight the packager's
// settings, and -Xshare:off even makes a dump fail.
const tchar* const sharingOptionParts[] = {QV_T("-Xshare"),
                                           QV_T("SharedArchiveFile"),
                                           QV_T("ArchiveClassesAtExit"),
                                           QV_T("SharedSpaces"),
                                           QV_T("AutoCreateSharedArchive"),
                                           QV_T("SharedClassListFile"),
                                           QV_T("DumpLoadedClassList"),
                                           QV_T("AOTMode"),
                                           QV_T("AOTCache"),
                                           QV_T("AOTConfiguration")};

// One item per line; texts carry their length, so no text can pass for another item.
class Inputs {
public:
    // The first line is part of the hashed text: changing it gives all starts a new hash, so that
    // archives made before are no longer found.
    Inputs() : text("quorvel class-data archive 1\n") {}

    void add(const char* key, const tstring& value) {
        archivetext::appendItem(text, key, tstrings::toUtf8(value));
    }
    // A missing file is an item too, so its later appearance changes the text. A file of 1200
    // bytes with the time 5000 gives the key, then " 1200 5000 ", then its path as the item "at".
    // Size and time stand in for the content, which is not read.
    void addStamp(const char* key, const tstring& path, const CacheFiles::Stamp& stamp) {
        text += key;
        if (stamp.kind == CacheFiles::Stamp::Missing) {
            text += " missing ";
        } else {
            text += ' ';
            archivetext::appendDecimal(text, stamp.size);
            text += ' ';
            archivetext::appendDecimal(text, stamp.modified);
            text += ' ';
        }
        add("at", path);
    }
    void addHash(const char* key, std::uint64_t hash) {
        text += key;
        text += ' ';
        archivetext::appendHex(text, hash);
        text += '\n';
    }
    const std::string& str() const { return text; }

private:
    std::string text;
};

// Part of the Jvm's arguments, not copied.
class ArgRange {
public:
    // Holds two pointers into the caller's array, which must neither change nor go away while the
    // range is in use.
    ArgRange(const tstring* first, const tstring* last) : first(first), last(last) {}
    const tstring* begin() const { return first; }
    const tstring* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    const tstring& operator[](std::size_t i) const { return first[i]; }

private:
    const tstring* first;
    const tstring* last;
};

bool endsWithJar(const tstring& name) {
    return tstrings::endsWith(tstrings::toLower(name), QV_T(".jar"));
}

// A folder may be listed in differing order from call to call; sorting makes the same files give
// the same text.
tstring_array sortedList(const tstring& folder) {
    tstring_array names = CacheFiles::list(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The JDK refuses to dump with a non-empty folder on the class path, so none may be there.
void addClassPath(Inputs& inputs, const tstring& list) {
    for (const tstring& entry : tstrings::split(list, tstring(1, FileUtils::pathListSeparator))) {
        // An entry is empty in a list such as "a.jar::b.jar". standAside does not return, which
        // keeps back() below from being called on an empty text.
        if (entry.empty()) {
            standAside("the class path names the current folder");
        }
        const bool wildcard =
            entry.back() == QV_T('*') &&
            (entry.size() == 1 || FileUtils::isDirSeparator(entry[entry.size() - 2]));
        if (!wildcard) {
            const CacheFiles::Stamp stamp = CacheFiles::stamp(entry);
            if (stamp.kind == CacheFiles::Stamp::Folder) {
                standAside("class path entry ", entry, " is a folder");
            }
            inputs.addStamp("class-path", entry, stamp);
            continue;
        }
        const tstring folder = FileUtils::dirname(entry);
        inputs.add("class-path-folder", folder);
        // A wildcard for something that is not a folder adds no jars, but its name is already in
        // the text, so jars appearing there later change the result.
        if (CacheFiles::stamp(folder).kind != CacheFiles::Stamp::Folder) {
            continue;
        }
        for (const tstring& name : sortedList(folder)) {
            // Other files in the folder are not on the class path, so changes to them leave the
            // text alone.
            if (endsWithJar(name)) {
                const tstring path = FileUtils::joinPath(folder, name);
                inputs.addStamp("class-path", path, CacheFiles::stamp(path));
            }
        }
    }
}

// JDK 17 finds a module's jar again by its file URI, unescaped: with a character that the URI
// escapes in its path (a blank, a non-ASCII one, "%") the dump ends the JVM before main.
void refuseEscapedInUri(const tstring& path) {
    static const char safe[] = "-._~!$&'()*+,;=:@/";
    // A zero character needs its own test because strchr finds the end of the string for it. A
    // negative char becomes a large number in the cast and fails the test against 0x80, so bytes
    // of non-ASCII text are refused.
    for (const tchar c : path) {
        const bool plain = (c >= QV_T('a') && c <= QV_T('z')) ||
                           (c >= QV_T('A') && c <= QV_T('Z')) ||
                           (c >= QV_T('0') && c <= QV_T('9')) || FileUtils::isDirSeparator(c) ||
                           (c != 0 && static_cast<std::uint32_t>(c) < 0x80 &&
                            std::strchr(safe, static_cast<char>(c)) != nullptr);
        if (!plain) {
            standAside("the runtime cannot archive the module path entry ", path, "");
        }
    }
}

// A module path folder holds modular jars, which the JDK archives, or exploded modules, which
// it refuses to dump with.
void addModulePath(Inputs& inputs, const tstring& list) {
    for (const tstring& entry : tstrings::split(list, tstring(1, FileUtils::pathListSeparator))) {
        // The entry is checked before it is looked up, so a path the dump could not use is refused
        // even if nothing is there.
        refuseEscapedInUri(entry);
        const CacheFiles::Stamp stamp = CacheFiles::stamp(entry);
        if (stamp.kind != CacheFiles::Stamp::Folder) {
            inputs.addStamp("module-path", entry, stamp);
            continue;
        }
        inputs.add("module-path-folder", entry);
        for (const tstring& name : sortedList(entry)) {
            const tstring path = FileUtils::joinPath(entry, name);
            refuseEscapedInUri(path);
            // Unlike a class path folder, every file counts here, whatever its ending.
            const CacheFiles::Stamp child = CacheFiles::stamp(path);
            if (child.kind == CacheFiles::Stamp::Folder) {
                standAside(tstrings::TextBuilder()
                           << QV_T("module path folder \"") << entry
                           << QV_T("\" holds the folder \"") << name << QV_T("\""));
            }
            inputs.addStamp("module-path", path, child);
        }
    }
}

// The value of an option given as "name value" or "name=value"; null when `option` is not it.
const tstring* optionValue(const ArgRange& options, std::size_t& i, const tchar* name,
                           tstring& joined) {
    // Takes i by reference and moves it onto the value when that is an argument of its own: "-cp"
    // at 3 leaves i at 4, and the caller's loop goes on at 5. Without the step the value would be
    // looked at as an option.
    const tstring& option = options[i];
    if (option == name) {
        // A name at the very end has no value and counts as no match, which keeps the index in
        // range.
        if (i + 1 >= options.size()) {
            return nullptr;
        }
        return &options[++i];
    }
    // For "--module-path=mods" the length is 13, the character at 13 is "=", and the value starts
    // at 14. Asking for "=" keeps "-p" from matching longer options that begin with it.
    const std::size_t length = std::char_traits<tchar>::length(name);
    if (option.size() > length && option[length] == QV_T('=') &&
        option.compare(0, length, name) == 0) {
        // The returned pointer refers to the caller's text, so that has to outlive the use of the
        // value.
        joined = option.substr(length + 1);
        return &joined;
    }
    return nullptr;
}

// The flag decides whether a value is read by addModulePath or by addClassPath, which refuse and
// record different things.
const struct {
    const tchar* name;
    bool modulePath;
} pathOptions[] = {
    {QV_T("-classpath"), false},   {QV_T("-cp"), false}, {QV_T("--class-path"), false},
    {QV_T("--module-path"), true}, {QV_T("-p"), true},   {QV_T("--upgrade-module-path"), true}};

void addPaths(Inputs& inputs, const ArgRange& options, const ArgRange& mainPart,
              const tstring& classPathVariable) {
    bool classPathGiven = false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        tstring joined;
        const tstring* value = nullptr;
        bool modulePath = false;
        for (const auto& pathOption : pathOptions) {
            // The search ends at the first match: i may have moved by then, and a further
            // comparison would look at the value.
            if ((value = optionValue(options, i, pathOption.name, joined)) != nullptr) {
                modulePath = pathOption.modulePath;
                break;
            }
        }
        if (value != nullptr && modulePath) {
            addModulePath(inputs, *value);
        } else if (value != nullptr) {
            addClassPath(inputs, *value);
            classPathGiven = true;
        } else if (tstrings::startsWith(options[i], QV_T("-Xbootclasspath/a:"))) {
            // 18 is the length of the prefix compared above. These entries add to the boot class
            // path, so they do not count as a class path given and CLASSPATH still applies.
            addClassPath(inputs, options[i].substr(18));
        }
    }
    if (mainPart.size() >= 2 && mainPart[0] == QV_T("-jar")) {
        inputs.addStamp("main-jar", mainPart[1], CacheFiles::stamp(mainPart[1]));
        // With -jar the jar is the class path and the runtime ignores CLASSPATH, so the variable
        // must not be read below.
        classPathGiven = true;
    }
    if (!classPathGiven && !classPathVariable.empty()) {
        addClassPath(inputs, classPathVariable);
    }
}

// Returns the runtime's feature release.
int describeRuntime(Inputs& inputs, const tstring& jvmLibPath) {
    // Two levels up from the library: "rt/lib/libjli.so" gives "rt".
    const tstring runtimeDir = FileUtils::dirname(FileUtils::dirname(jvmLibPath));
    const tstring releasePath = FileUtils::joinPath(runtimeDir, QV_T("release"));
    if (CacheFiles::stamp(releasePath).kind != CacheFiles::Stamp::File) {
        standAside("the runtime has no release file ", releasePath, "");
    }
    const std::string release = CacheFiles::readStart(releasePath, 1 << 16);
    const int version = ArchiveInputs::runtimeFeatureVersion(release);
    // A release file without a readable version gives 0 and is refused here as well.
    if (version < 11) {
        standAside(tstrings::TextBuilder() << "the runtime's release " << version
                                           << " makes no archive of the application's classes");
    }
    // A runtime jlinked without one still makes and maps archives of its own.
    const tstring baseArchive = FileUtils::joinPath(runtimeDir, CacheFiles::runtimeBaseArchive);
    const CacheFiles::Stamp base = CacheFiles::stamp(baseArchive);
    // The release file goes in by content, the two larger files below by size and time only.
    inputs.addHash("release", archivetext::contentHash(release));
    const tstring jvm = FileUtils::joinPath(runtimeDir, CacheFiles::runtimeJvmLibrary);
    inputs.addStamp("jvm", jvm, CacheFiles::stamp(jvm));
    inputs.addStamp("base-archive", baseArchive, base);
    return version;
}

// The values of runtimeVariables, in their order.
tstring_array runtimeVariableValues() {
    tstring_array values;
    for (const tchar* name : runtimeVariables) {
        // An unset variable reads as an empty text, so unset and empty give the same inputs.
        values.push_back(SysInfo::getEnvVariable(std::nothrow, name, tstring()));
    }
    return values;
}

void describeStart(Inputs& inputs, const tstring_array& useOptions,
                   const tstring_array& makeOptions, const ArgRange& options,
                   const tstring_array& variables) {
    for (const tstring& option : options) {
        inputs.add("option", option);
    }
    // The values are matched to their names by index, so the list must have the order and length
    // of runtimeVariables.
    for (std::size_t i = 0; i != variables.size(); ++i) {
        inputs.add("variable", tstring(runtimeVariables[i]) + QV_T("=") + variables[i]);
    }
    for (const tstring& option : useOptions) {
        inputs.add("use-option", option);
    }
    for (const tstring& option : makeOptions) {
        inputs.add("make-option", option);
    }
}

bool choosesSharing(const tstring& option) {
    for (const tchar* part : sharingOptionParts) {
        // Looks anywhere in the text, because a variable can hold several options in one value,
        // such as "-Xmx1g -Xshare:off".
        if (option.find(part) != tstring::npos) {
            return true;
        }
    }
    return false;
}

void refuseSharingOption(const tstring& option) {
    if (choosesSharing(option)) {
        standAside(tstrings::TextBuilder()
                   << "the JVM options choose class-data sharing themselves: " << option);
    }
}

} // namespace

ArchiveInputs ArchiveInputs::describe(const tstring& jvmLibPath, const tstring_array& jvmArgs,
                                      std::size_t jvmOptionCount, const tstring_array& useOptions,
                                      const tstring_array& makeOptions) {
    // Element 0 is the launcher's path and is left out. jvmOptionCount includes it and must lie
    // between 1 and the number of arguments: with 5, the options are elements 1 to 4 and the main
    // part starts at 5.
    const ArgRange options(jvmArgs.data() + 1, jvmArgs.data() + jvmOptionCount);
    const ArgRange mainPart(jvmArgs.data() + jvmOptionCount, jvmArgs.data() + jvmArgs.size());
    const tstring_array variables = runtimeVariableValues();
    // Both refusals come before the first file is looked at, so such a start costs no file access.
    for (const tstring& option : options) {
        refuseSharingOption(option);
    }
    for (const tstring& value : variables) {
        refuseSharingOption(value);
    }
    Inputs described;
    const int version = describeRuntime(described, jvmLibPath);
    describeStart(described, useOptions, makeOptions, options, variables);
    // The last of the variables is CLASSPATH, by the order of runtimeVariables.
    addPaths(described, options, mainPart, variables.back());
    return ArchiveInputs(described.str(), version);
}

int ArchiveInputs::runtimeFeatureVersion(const std::string& releaseText) {
    const std::string key = "JAVA_VERSION=";
    std::size_t at = releaseText.find(key);
    // Accepts the key only at the start of the text or of a line, so a longer key that ends in the
    // same letters is passed over.
    while (at != std::string::npos && at != 0 && releaseText[at - 1] != '\n') {
        at = releaseText.find(key, at + 1);
    }
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t pos = at + key.size();
    if (pos < releaseText.size() && releaseText[pos] == '"') {
        ++pos;
    }
    // Reads digits from pos on and leaves pos at the first character not taken. It stops after six
    // digits, so the value stays at 999999 or below and cannot overflow; without a digit it gives
    // 0.
    const auto number = [&releaseText, &pos]() {
        int value = 0;
        const std::size_t start = pos;
        while (pos < releaseText.size() && releaseText[pos] >= '0' && releaseText[pos] <= '9' &&
               pos - start < 6) {
            value = value * 10 + (releaseText[pos++] - '0');
        }
        return pos == start ? 0 : value;
    };
    // "17.0.9" gives 17, as reading stops at the dot.
    const int first = number();
    // "1.8.0_292": releases before 9 put a 1 in front.
    if (first == 1 && pos < releaseText.size() && releaseText[pos] == '.') {
        ++pos;
        return number();
    }
    return first;
}

// Uses the same test as describe, so an option returned here is one that describe would refuse.
// The first match wins; the result is empty when there is none.
tstring ArchiveInputs::sharingOption(const tstring_array& options) {
    for (const tstring& option : options) {
        if (choosesSharing(option)) {
            return option;
        }
    }
    return tstring();
}
