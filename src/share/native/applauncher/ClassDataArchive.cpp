#include "ClassDataArchive.h"

#include "CacheFiles.h"
#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

const tchar userCacheDirMacro[] = QV_T("$USERCACHEDIR");
const tchar claimSuffix[] = QV_T(".claim");
const tchar dumpSuffix[] = QV_T(".jsa");
const std::size_t dumpHeaderBytes = 4096;
// The runtime's class-data log would speak to the application's user.
const tchar logOff[] = QV_T("-Xlog:cds*=off");

// The variables the runtime takes options or a class path from besides its command line, under
// JLI_Launch (JDK_JAVA_OPTIONS is read by the runtime's java program only); CLASSPATH last, as the
// class path of a start that names none.
const tchar* const runtimeVariables[] = {QV_T("JAVA_TOOL_OPTIONS"), QV_T("_JAVA_OPTIONS"),
                                         QV_T("CLASSPATH")};

// The JVM's own choices about sharing: with them an archive of ours would fight the packager's
// settings, and -Xshare:off even makes a dump end the JVM's start with an error.
const tchar* const sharingOptionParts[] = {QV_T("-Xshare"), QV_T("SharedArchiveFile"),
                                           QV_T("ArchiveClassesAtExit"), QV_T("SharedSpaces"),
                                           QV_T("AutoCreateSharedArchive")};

// A reason in a trace line reads best without the source position of the raise.
std::string reasonOf(const std::runtime_error& error) {
    const auto* plain = dynamic_cast<const QvErrorBase*>(&error);
    return plain != nullptr ? plain->rawMessage() : error.what();
}

[[noreturn]] void standAside(const char* reason) {
    throw makeError(reason, QV_SOURCE_POS);
}

[[noreturn]] void standAside(const tstrings::TextBuilder& reason) {
    throw makeError(reason, QV_SOURCE_POS);
}

// Most reasons name one path: <before>"<path>"<after>.
[[noreturn]] void standAside(const char* before, const tstring& path, const char* after) {
    standAside(tstrings::TextBuilder() << before << QV_T('"') << path << QV_T('"') << after);
}

// The digits std::to_string writes, without a string of their own.
void appendDecimal(std::string& text, std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) {
        text += digits[--count];
    }
}

void appendDecimal(std::string& text, std::int64_t value) {
    if (value < 0) {
        text += '-';
    }
    appendDecimal(text, value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                  : static_cast<std::uint64_t>(value));
}

void appendHex(std::string& text, std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
}

// One item per line; texts carry their length, so no text can pass for another item.
class Inputs {
public:
    Inputs() : text("quorvel class-data archive 1\n") {}

    void add(const char* key, const tstring& value) {
        const std::string utf8 = tstrings::toUtf8(value);
        text += key;
        text += ' ';
        appendDecimal(text, std::uint64_t{utf8.size()});
        text += ':';
        text += utf8;
        text += '\n';
    }
    void addStamp(const char* key, const tstring& path, const CacheFiles::Stamp& stamp) {
        text += key;
        if (stamp.kind == CacheFiles::Stamp::Missing) {
            text += " missing ";
        } else {
            text += ' ';
            appendDecimal(text, stamp.size);
            text += ' ';
            appendDecimal(text, stamp.modified);
            text += ' ';
        }
        add("at", path);
    }
    void addHash(const char* key, std::uint64_t hash) {
        text += key;
        text += ' ';
        appendHex(text, hash);
        text += '\n';
    }
    const std::string& str() const { return text; }

private:
    std::string text;
};

// Part of the Jvm's arguments, not copied.
class ArgRange {
public:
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

tstring_array sortedList(const tstring& folder) {
    tstring_array names = CacheFiles::list(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The JDK refuses to dump with a non-empty folder on the class path, so none may be there.
void addClassPath(Inputs& inputs, const tstring& list) {
    for (const tstring& entry : tstrings::split(list, tstring(1, FileUtils::pathListSeparator))) {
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
        if (CacheFiles::stamp(folder).kind != CacheFiles::Stamp::Folder) {
            continue;
        }
        for (const tstring& name : sortedList(folder)) {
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
    const tstring& option = options[i];
    if (option == name) {
        if (i + 1 >= options.size()) {
            return nullptr;
        }
        return &options[++i];
    }
    const std::size_t length = std::char_traits<tchar>::length(name);
    if (option.size() > length && option[length] == QV_T('=') &&
        option.compare(0, length, name) == 0) {
        joined = option.substr(length + 1);
        return &joined;
    }
    return nullptr;
}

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
            addClassPath(inputs, options[i].substr(18));
        }
    }
    if (mainPart.size() >= 2 && mainPart[0] == QV_T("-jar")) {
        inputs.addStamp("main-jar", mainPart[1], CacheFiles::stamp(mainPart[1]));
        classPathGiven = true;
    }
    if (!classPathGiven && !classPathVariable.empty()) {
        addClassPath(inputs, classPathVariable);
    }
}

tstring expandArchivePath(const tstring& configured) {
    tstring path = configured;
    if (path.find(userCacheDirMacro) != tstring::npos) {
        path = tstrings::replace(path, userCacheDirMacro, CacheFiles::userCacheDir());
    }
    if (FileUtils::isRelativePath(path)) {
        standAside("", path, " is not an absolute path");
    }
    // The runtime gets its arguments in an encoding that may lack some of the path's characters.
    const std::string encoded = tstrings::toRuntimeEncoding(path);
    if (std::count(encoded.begin(), encoded.end(), '?') !=
        std::count(path.begin(), path.end(), QV_T('?'))) {
        standAside("", path, " cannot be handed to the runtime");
    }
    if (CacheFiles::stamp(path).kind == CacheFiles::Stamp::Folder) {
        standAside("", path, " is a folder");
    }
    return path;
}

// Returns the runtime's feature release.
int describeRuntime(Inputs& inputs, const tstring& jvmLibPath) {
    const tstring runtimeDir = FileUtils::dirname(FileUtils::dirname(jvmLibPath));
    const tstring releasePath = FileUtils::joinPath(runtimeDir, QV_T("release"));
    if (CacheFiles::stamp(releasePath).kind != CacheFiles::Stamp::File) {
        standAside("the runtime has no release file ", releasePath, "");
    }
    const std::string release = CacheFiles::readStart(releasePath, 1 << 16);
    const int version = ClassDataArchive::runtimeFeatureVersion(release);
    if (version < 13) {
        standAside(tstrings::TextBuilder()
                   << "the runtime's release " << version << " makes no dynamic archives");
    }
    const tstring baseArchive = FileUtils::joinPath(runtimeDir, CacheFiles::runtimeBaseArchive);
    const CacheFiles::Stamp base = CacheFiles::stamp(baseArchive);
    if (base.kind != CacheFiles::Stamp::File) {
        standAside("the runtime has no class-data archive ", baseArchive, "");
    }
    inputs.addHash("release", ClassDataArchive::contentHash(release));
    const tstring jvm = FileUtils::joinPath(runtimeDir, CacheFiles::runtimeJvmLibrary);
    inputs.addStamp("jvm", jvm, CacheFiles::stamp(jvm));
    inputs.addStamp("base-archive", baseArchive, base);
    return version;
}

// The values of runtimeVariables, in their order.
tstring_array runtimeVariableValues() {
    tstring_array values;
    for (const tchar* name : runtimeVariables) {
        values.push_back(SysInfo::getEnvVariable(std::nothrow, name, tstring()));
    }
    return values;
}

void describeStart(Inputs& inputs, const ClassDataArchive::Settings& settings,
                   const ArgRange& options, const tstring_array& variables) {
    for (const tstring& option : options) {
        inputs.add("option", option);
    }
    for (std::size_t i = 0; i != variables.size(); ++i) {
        inputs.add("variable", tstring(runtimeVariables[i]) + QV_T("=") + variables[i]);
    }
    for (const tstring& option : settings.useOptions) {
        inputs.add("use-option", option);
    }
    for (const tstring& option : settings.makeOptions) {
        inputs.add("make-option", option);
    }
}

bool choosesSharing(const tstring& option) {
    for (const tchar* part : sharingOptionParts) {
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

tstring recordPath(const tstring& archive) {
    return archive + QV_T(".rec");
}

// "<archive>.<id><suffix>": a dump or a claim beside the archive.
tstring siblingPath(const tstring& archive, const tstring& id, const tchar* suffix) {
    tstring path = archive;
    path += QV_T('.');
    path += id;
    path += suffix;
    return path;
}

bool dumpFinished(const tstring& path) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(path);
    return stamp.kind == CacheFiles::Stamp::File && stamp.size > dumpHeaderBytes &&
           ClassDataArchive::isFinishedDump(CacheFiles::readOwn(path, 4));
}

// The runtime trusts an archive's content: 4 KB of changed bytes inside one, its size and time
// kept, end it with SIGABRT. So the content is checked too, once the rest matched.
bool isCurrent(const tstring& archive, const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(archive);
    const tstring recorded = recordPath(archive);
    if (stamp.kind != CacheFiles::Stamp::File ||
        CacheFiles::stamp(recorded).kind != CacheFiles::Stamp::File) {
        return false;
    }
    const std::string record = CacheFiles::readOwn(recorded, inputs.size() + 256);
    const std::string expectedStart =
        ClassDataArchive::record(inputs, stamp.size, stamp.modified, 0);
    const std::size_t hashAt = expectedStart.rfind(' ') + 1;
    if (record.compare(0, hashAt, expectedStart, 0, hashAt) != 0) {
        return false;
    }
    const std::string content = CacheFiles::readOwn(archive, stamp.size + 1);
    return content.size() == stamp.size && ClassDataArchive::isFinishedDump(content) &&
           record == ClassDataArchive::record(inputs, stamp.size, stamp.modified,
                                              ClassDataArchive::contentHash(content));
}

// The archive first: a reader between the two steps finds a record that does not describe it.
void publish(const tstring& dump, const tstring& archive, const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(dump);
    const std::uint64_t hash =
        ClassDataArchive::contentHash(CacheFiles::readOwn(dump, stamp.size + 1));
    CacheFiles::rename(dump, archive);
    CacheFiles::writeAtomically(recordPath(archive),
                                ClassDataArchive::record(inputs, stamp.size, stamp.modified, hash));
    QV_TRACE("Class-data archive \"" << archive << "\": published \"" << dump << "\"");
}

void drop(const tstring& archive, const tstring& dump) {
    if (CacheFiles::remove(dump)) {
        QV_TRACE("Class-data archive \"" << archive << "\": dropped \"" << dump << "\"");
    }
}

// A dump that cannot take the archive's place (a full disk, an archive the system keeps open)
// goes, so that it is not tried again.
bool tryPublish(const tstring& dump, const tstring& archive, const std::string& inputs) {
    try {
        publish(dump, archive, inputs);
        return true;
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive \"" << archive << "\": not published: " << reasonOf(e));
    }
    drop(archive, dump);
    return false;
}

// The <id> of "<archive name>.<id><suffix>"; empty for any other name.
tstring leftoverId(const tstring& name, const tstring& archiveName, const tchar* suffix) {
    const std::size_t prefixSize = archiveName.size() + 1;
    const std::size_t suffixSize = std::char_traits<tchar>::length(suffix);
    if (name.size() <= prefixSize + suffixSize ||
        name.compare(0, archiveName.size(), archiveName) != 0 ||
        name[archiveName.size()] != QV_T('.') ||
        name.compare(name.size() - suffixSize, suffixSize, suffix) != 0) {
        return tstring();
    }
    for (std::size_t i = prefixSize; i != name.size() - suffixSize; ++i) {
        if ((name[i] < QV_T('0') || name[i] > QV_T('9')) && name[i] != QV_T('-')) {
            return tstring();
        }
    }
    return name.substr(prefixSize, name.size() - prefixSize - suffixSize);
}

// Publishes the first finished dump for these inputs; removes the others whose starts ended.
bool adoptLeftovers(const tstring& archive, const std::string& inputs) {
    const tstring folder = FileUtils::dirname(archive);
    const tstring archiveName = FileUtils::basename(archive);
    if (CacheFiles::stamp(folder).kind != CacheFiles::Stamp::Folder) {
        return false;
    }
    bool published = false;
    const tstring_array names = CacheFiles::list(folder);
    for (const tstring& name : names) {
        const tstring id = leftoverId(name, archiveName, claimSuffix);
        if (id.empty()) {
            continue;
        }
        const std::unique_ptr<CacheFiles::Claim> claim =
            CacheFiles::Claim::take(FileUtils::joinPath(folder, name));
        if (!claim) {
            continue;
        }
        const tstring dump = siblingPath(archive, id, dumpSuffix);
        if (!published && claim->content() == inputs && dumpFinished(dump)) {
            published = tryPublish(dump, archive, inputs);
        } else {
            drop(archive, dump);
        }
        claim->remove();
    }
    for (const tstring& name : names) {
        const tstring id = leftoverId(name, archiveName, dumpSuffix);
        if (!id.empty() && CacheFiles::stamp(siblingPath(archive, id, claimSuffix)).kind ==
                               CacheFiles::Stamp::Missing) {
            drop(archive, FileUtils::joinPath(folder, name));
        }
    }
    return published;
}

// The JVM stops with an error when a dump cannot be written, so a start makes one only with room
// for it; how big the last one got is the best guess.
void requireRoom(const tstring& folder, const tstring& archive) {
    const std::uint64_t room =
        std::max<std::uint64_t>(64ULL << 20, 4 * CacheFiles::stamp(archive).size);
    if (CacheFiles::freeBytes(folder) < room) {
        standAside("too little free space in ", folder, "");
    }
}

} // namespace

ClassDataArchive::Settings ClassDataArchive::Settings::from(const CfgFile& cfgFile) {
    Settings settings;
    const CfgFile::PropertyMap& app = cfgFile.sectionProperties(CfgFile::secApplication);
    const auto archive = app.find(CfgFile::propAppClassDataArchive);
    if (archive == app.end()) {
        return settings;
    }
    settings.archive = CfgFile::lastValue(*archive);
    const auto optionsOf = [&cfgFile](const CfgFile::SectionKey& section) {
        const CfgFile::PropertyMap& properties = cfgFile.sectionProperties(section);
        const auto found = properties.find(CfgFile::propJavaOptions);
        return found == properties.end() ? tstring_array() : found->second;
    };
    settings.useOptions = optionsOf(CfgFile::secAppCdsJavaOptions);
    settings.makeOptions = optionsOf(CfgFile::secAppCdsGenerateCacheJavaOptions);
    return settings;
}

ClassDataArchive::ClassDataArchive(tstring archive, tstring_array options, std::string inputs)
    : archive(std::move(archive)), options(std::move(options)), inputs(std::move(inputs)) {}

ClassDataArchive::~ClassDataArchive() = default;

std::unique_ptr<ClassDataArchive> ClassDataArchive::prepare(const Settings& settings,
                                                            const tstring& jvmLibPath,
                                                            const tstring_array& jvmArgs,
                                                            std::size_t jvmOptionCount) {
    if (settings.archive.empty() || jvmOptionCount == 0 || jvmOptionCount > jvmArgs.size()) {
        return nullptr;
    }
    try {
        const tstring archive = expandArchivePath(settings.archive);
        const ArgRange options(jvmArgs.data() + 1, jvmArgs.data() + jvmOptionCount);
        const ArgRange mainPart(jvmArgs.data() + jvmOptionCount, jvmArgs.data() + jvmArgs.size());
        const tstring_array variables = runtimeVariableValues();
        for (const tstring& option : options) {
            refuseSharingOption(option);
        }
        for (const tstring& value : variables) {
            refuseSharingOption(value);
        }
        Inputs described;
        const int featureVersion = describeRuntime(described, jvmLibPath);
        describeStart(described, settings, options, variables);
        addPaths(described, options, mainPart, variables.back());
        const std::string& inputs = described.str();

        const tstring folder = FileUtils::dirname(archive);
        CacheFiles::createFolders(folder);
        CacheFiles::requireOwnFolder(folder);
        if (isCurrent(archive, inputs) || adoptLeftovers(archive, inputs)) {
            QV_TRACE("Class-data archive \"" << archive << "\": using it");
            return std::make_unique<ClassDataArchive>(
                archive, useArguments(archive, settings.useOptions), inputs);
        }
        requireRoom(folder, archive);
        const tstring id = CacheFiles::uniqueName();
        const tstring dump = siblingPath(archive, id, dumpSuffix);
        auto made = std::make_unique<ClassDataArchive>(
            archive, makeArguments(featureVersion, dump, settings.makeOptions), inputs);
        made->claim = CacheFiles::Claim::create(siblingPath(archive, id, claimSuffix), inputs);
        made->dump = dump;
        QV_TRACE("Class-data archive \"" << archive << "\": making it in \"" << dump << "\"");
        return made;
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive standing aside: " << reasonOf(e));
    }
    return nullptr;
}

void ClassDataArchive::finish() {
    if (!claim) {
        return;
    }
    try {
        if (dumpFinished(dump)) {
            tryPublish(dump, archive, inputs);
        } else {
            drop(archive, dump);
        }
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive \"" << archive << "\": not published: " << reasonOf(e));
        drop(archive, dump);
    }
    claim->remove();
    claim.reset();
}

int ClassDataArchive::runtimeFeatureVersion(const std::string& releaseText) {
    const std::string key = "JAVA_VERSION=";
    std::size_t at = releaseText.find(key);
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
    const auto number = [&releaseText, &pos]() {
        int value = 0;
        const std::size_t start = pos;
        while (pos < releaseText.size() && releaseText[pos] >= '0' && releaseText[pos] <= '9' &&
               pos - start < 6) {
            value = value * 10 + (releaseText[pos++] - '0');
        }
        return pos == start ? 0 : value;
    };
    const int first = number();
    // "1.8.0_292": releases before 9 put a 1 in front.
    if (first == 1 && pos < releaseText.size() && releaseText[pos] == '.') {
        ++pos;
        return number();
    }
    return first;
}

tstring ClassDataArchive::sharingOption(const tstring_array& options) {
    for (const tstring& option : options) {
        if (choosesSharing(option)) {
            return option;
        }
    }
    return tstring();
}

bool ClassDataArchive::isFinishedDump(const std::string& start) {
    // 0xf00baba8, little-endian, as every dynamic archive from JDK 13 on begins.
    return start.size() >= 4 && start.compare(0, 4, "\xa8\xab\x0b\xf0", 4) == 0;
}

std::string ClassDataArchive::record(const std::string& inputs, std::uint64_t size,
                                     std::int64_t modified, std::uint64_t hash) {
    std::string text = inputs;
    text += "archive ";
    appendDecimal(text, size);
    text += ' ';
    appendDecimal(text, modified);
    text += ' ';
    appendHex(text, hash);
    text += '\n';
    return text;
}

// Four lanes of words, each step a bijection of the lane, so that a change in one word always
// shows; some GB/s, a few milliseconds for an archive of 10 MB. It tells one file from another,
// not resists a forger.
std::uint64_t ClassDataArchive::contentHash(const std::string& bytes) {
    const std::uint64_t factor = 0x9e3779b97f4a7c15ULL;
    std::uint64_t lanes[4] = {1, 2, 3, 4};
    std::size_t at = 0;
    for (; at + sizeof lanes <= bytes.size(); at += sizeof lanes) {
        for (std::size_t lane = 0; lane != 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at + lane * sizeof word, sizeof word);
            lanes[lane] = (lanes[lane] ^ word) * factor;
            lanes[lane] ^= lanes[lane] >> 31;
        }
    }
    std::uint64_t hash = bytes.size();
    for (const std::uint64_t lane : lanes) {
        hash = (hash ^ lane) * factor;
        hash ^= hash >> 31;
    }
    for (; at != bytes.size(); ++at) {
        hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001b3ULL;
    }
    return hash;
}

tstring_array ClassDataArchive::useArguments(const tstring& path, const tstring_array& extra) {
    tstring_array arguments;
    arguments.push_back(QV_T("-XX:SharedArchiveFile=") + path);
    arguments.push_back(QV_T("-Xshare:auto"));
    arguments.push_back(logOff);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

tstring_array ClassDataArchive::makeArguments(int featureVersion, const tstring& path,
                                              const tstring_array& extra) {
    tstring_array arguments;
    if (featureVersion >= 19) {
        arguments.push_back(QV_T("-XX:+AutoCreateSharedArchive"));
        arguments.push_back(QV_T("-XX:SharedArchiveFile=") + path);
    } else {
        arguments.push_back(QV_T("-XX:ArchiveClassesAtExit=") + path);
    }
    arguments.push_back(logOff);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}
