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

// The variables the runtime takes options or a class path from besides its command line.
const tchar* const runtimeVariables[] = {QV_T("JDK_JAVA_OPTIONS"), QV_T("JAVA_TOOL_OPTIONS"),
                                         QV_T("_JAVA_OPTIONS"), QV_T("CLASSPATH")};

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

[[noreturn]] void standAside(const tstring& reason) {
    throw makeError(tstrings::TextBuilder() << reason, QV_SOURCE_POS);
}

std::string hexOf(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    }
    return text;
}

// One item per line; texts carry their length, so no text can pass for another item.
class Inputs {
public:
    Inputs() : text("quorvel class-data archive 1\n") {}

    void add(const char* key, const tstring& value) {
        const std::string utf8 = tstrings::toUtf8(value);
        text += key;
        text += ' ';
        text += std::to_string(utf8.size());
        text += ':';
        text += utf8;
        text += '\n';
    }
    void addStamp(const char* key, const tstring& path, const CacheFiles::Stamp& stamp) {
        text += key;
        text += stamp.kind == CacheFiles::Stamp::Missing ? " missing " : " ";
        if (stamp.kind != CacheFiles::Stamp::Missing) {
            text += std::to_string(stamp.size) + ' ' + std::to_string(stamp.modified) + ' ';
        }
        add("at", path);
    }
    void addRaw(const std::string& line) { text += line + '\n'; }
    const std::string& str() const { return text; }

private:
    std::string text;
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
            standAside(QV_T("the class path names the current folder"));
        }
        const bool wildcard =
            entry.back() == QV_T('*') &&
            (entry.size() == 1 || FileUtils::isDirSeparator(entry[entry.size() - 2]));
        if (!wildcard) {
            const CacheFiles::Stamp stamp = CacheFiles::stamp(entry);
            if (stamp.kind == CacheFiles::Stamp::Folder) {
                standAside(QV_T("class path entry \"") + entry + QV_T("\" is a folder"));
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
                const tstring path = FileUtils::PathBuilder(folder) << name;
                inputs.addStamp("class-path", path, CacheFiles::stamp(path));
            }
        }
    }
}

// JDK 17 finds a module's jar again by its file URI, unescaped: with a character that the URI
// escapes in its path (a blank, a non-ASCII one, "%") the dump ends the JVM before main.
void refuseEscapedInUri(const tstring& path) {
    const std::string safe = "-._~!$&'()*+,;=:@/";
    for (const tchar c : path) {
        const bool plain = (c >= QV_T('a') && c <= QV_T('z')) ||
                           (c >= QV_T('A') && c <= QV_T('Z')) ||
                           (c >= QV_T('0') && c <= QV_T('9')) || FileUtils::isDirSeparator(c) ||
                           (static_cast<std::uint32_t>(c) < 0x80 &&
                            safe.find(static_cast<char>(c)) != std::string::npos);
        if (!plain) {
            standAside(QV_T("the runtime cannot archive the module path entry \"") + path +
                       QV_T("\""));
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
            const tstring path = FileUtils::PathBuilder(entry) << name;
            refuseEscapedInUri(path);
            const CacheFiles::Stamp child = CacheFiles::stamp(path);
            if (child.kind == CacheFiles::Stamp::Folder) {
                standAside(QV_T("module path folder \"") + entry + QV_T("\" holds the folder \"") +
                           name + QV_T("\""));
            }
            inputs.addStamp("module-path", path, child);
        }
    }
}

// The value of an option given as "name value" or "name=value"; null when `option` is not it.
const tstring* optionValue(const tstring_array& options, std::size_t& i, const tchar* name,
                           tstring& joined) {
    const tstring& option = options[i];
    if (option == name) {
        if (i + 1 >= options.size()) {
            return nullptr;
        }
        return &options[++i];
    }
    const tstring prefix = tstring(name) + QV_T("=");
    if (tstrings::startsWith(option, prefix)) {
        joined = option.substr(prefix.size());
        return &joined;
    }
    return nullptr;
}

void addPaths(Inputs& inputs, const tstring_array& options, const tstring_array& mainPart) {
    bool classPathGiven = false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        tstring joined;
        const tstring* value = nullptr;
        if ((value = optionValue(options, i, QV_T("-classpath"), joined)) ||
            (value = optionValue(options, i, QV_T("-cp"), joined)) ||
            (value = optionValue(options, i, QV_T("--class-path"), joined))) {
            addClassPath(inputs, *value);
            classPathGiven = true;
        } else if ((value = optionValue(options, i, QV_T("--module-path"), joined)) ||
                   (value = optionValue(options, i, QV_T("-p"), joined)) ||
                   (value = optionValue(options, i, QV_T("--upgrade-module-path"), joined))) {
            addModulePath(inputs, *value);
        } else if (tstrings::startsWith(options[i], QV_T("-Xbootclasspath/a:"))) {
            addClassPath(inputs, options[i].substr(18));
        }
    }
    if (mainPart.size() >= 2 && mainPart[0] == QV_T("-jar")) {
        inputs.addStamp("main-jar", mainPart[1], CacheFiles::stamp(mainPart[1]));
        classPathGiven = true;
    }
    const tstring variable = SysInfo::getEnvVariable(std::nothrow, QV_T("CLASSPATH"), tstring());
    if (!classPathGiven && !variable.empty()) {
        addClassPath(inputs, variable);
    }
}

tstring expandArchivePath(const tstring& configured) {
    tstring path = configured;
    if (path.find(userCacheDirMacro) != tstring::npos) {
        path = tstrings::replace(path, userCacheDirMacro, CacheFiles::userCacheDir());
    }
    if (FileUtils::isRelativePath(path)) {
        standAside(QV_T("\"") + path + QV_T("\" is not an absolute path"));
    }
    // The runtime gets its arguments in an encoding that may lack some of the path's characters.
    const std::string encoded = tstrings::toRuntimeEncoding(path);
    if (std::count(encoded.begin(), encoded.end(), '?') !=
        std::count(path.begin(), path.end(), QV_T('?'))) {
        standAside(QV_T("\"") + path + QV_T("\" cannot be handed to the runtime"));
    }
    if (CacheFiles::stamp(path).kind == CacheFiles::Stamp::Folder) {
        standAside(QV_T("\"") + path + QV_T("\" is a folder"));
    }
    return path;
}

// Returns the runtime's feature release.
int describeRuntime(Inputs& inputs, const tstring& jvmLibPath) {
    const tstring runtimeDir = FileUtils::dirname(FileUtils::dirname(jvmLibPath));
    const tstring releasePath = FileUtils::PathBuilder(runtimeDir) << QV_T("release");
    if (CacheFiles::stamp(releasePath).kind != CacheFiles::Stamp::File) {
        standAside(QV_T("the runtime has no release file \"") + releasePath + QV_T("\""));
    }
    const std::string release = CacheFiles::readStart(releasePath, 1 << 16);
    const int version = ClassDataArchive::runtimeFeatureVersion(release);
    if (version < 13) {
        standAside((tstrings::TextBuilder()
                    << "the runtime's release " << version << " makes no dynamic archives")
                       .str());
    }
    const tstring baseArchive = FileUtils::PathBuilder(runtimeDir)
                                << CacheFiles::runtimeBaseArchive;
    const CacheFiles::Stamp base = CacheFiles::stamp(baseArchive);
    if (base.kind != CacheFiles::Stamp::File) {
        standAside(QV_T("the runtime has no class-data archive \"") + baseArchive + QV_T("\""));
    }
    inputs.addRaw("release " + hexOf(ClassDataArchive::contentHash(release)));
    const tstring jvm = FileUtils::PathBuilder(runtimeDir) << CacheFiles::runtimeJvmLibrary;
    inputs.addStamp("jvm", jvm, CacheFiles::stamp(jvm));
    inputs.addStamp("base-archive", baseArchive, base);
    return version;
}

void describeStart(Inputs& inputs, const ClassDataArchive::Settings& settings,
                   const tstring_array& options, const tstring_array& mainPart) {
    for (const tstring& option : options) {
        inputs.add("option", option);
    }
    for (const tchar* name : runtimeVariables) {
        inputs.add("variable", tstring(name) + QV_T("=") +
                                   SysInfo::getEnvVariable(std::nothrow, name, tstring()));
    }
    for (const tstring& option : settings.useOptions) {
        inputs.add("use-option", option);
    }
    for (const tstring& option : settings.makeOptions) {
        inputs.add("make-option", option);
    }
    addPaths(inputs, options, mainPart);
}

void refuseSharingOptions(const tstring_array& options) {
    tstring_array all = options;
    for (const tchar* name : runtimeVariables) {
        all.push_back(SysInfo::getEnvVariable(std::nothrow, name, tstring()));
    }
    const tstring option = ClassDataArchive::sharingOption(all);
    if (!option.empty()) {
        standAside(QV_T("the JVM options choose class-data sharing themselves: ") + option);
    }
}

tstring recordPath(const tstring& archive) {
    return archive + QV_T(".rec");
}

bool dumpFinished(const tstring& path) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(path);
    return stamp.kind == CacheFiles::Stamp::File && stamp.size > dumpHeaderBytes &&
           ClassDataArchive::isFinishedDump(CacheFiles::readStart(path, 4));
}

// The runtime trusts an archive's content: 4 KB of changed bytes inside one, its size and time
// kept, end it with SIGABRT. So the content is checked too, once the rest matched.
bool isCurrent(const tstring& archive, const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(archive);
    if (stamp.kind != CacheFiles::Stamp::File ||
        CacheFiles::stamp(recordPath(archive)).kind != CacheFiles::Stamp::File) {
        return false;
    }
    const std::string record = CacheFiles::readStart(recordPath(archive), inputs.size() + 256);
    const std::string expectedStart =
        ClassDataArchive::record(inputs, stamp.size, stamp.modified, 0);
    const std::size_t hashAt = expectedStart.rfind(' ') + 1;
    if (record.compare(0, hashAt, expectedStart, 0, hashAt) != 0) {
        return false;
    }
    const std::string content = CacheFiles::readStart(archive, stamp.size + 1);
    return content.size() == stamp.size && ClassDataArchive::isFinishedDump(content) &&
           record == ClassDataArchive::record(inputs, stamp.size, stamp.modified,
                                              ClassDataArchive::contentHash(content));
}

// The archive first: a reader between the two steps finds a record that does not describe it.
void publish(const tstring& dump, const tstring& archive, const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(dump);
    const std::uint64_t hash =
        ClassDataArchive::contentHash(CacheFiles::readStart(dump, stamp.size + 1));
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
tstring leftoverId(const tstring& name, const tstring& archiveName, const tstring& suffix) {
    const tstring prefix = archiveName + QV_T(".");
    if (name.size() <= prefix.size() + suffix.size() || !tstrings::startsWith(name, prefix) ||
        !tstrings::endsWith(name, suffix)) {
        return tstring();
    }
    const tstring id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const bool idChars = std::all_of(id.begin(), id.end(), [](tchar c) {
        return (c >= QV_T('0') && c <= QV_T('9')) || c == QV_T('-');
    });
    return idChars ? id : tstring();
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
            CacheFiles::Claim::take(FileUtils::PathBuilder(folder) << name);
        if (!claim) {
            continue;
        }
        const tstring dump = archive + QV_T(".") + id + dumpSuffix;
        if (!published && claim->content() == inputs && dumpFinished(dump)) {
            published = tryPublish(dump, archive, inputs);
        } else {
            drop(archive, dump);
        }
        claim->remove();
    }
    for (const tstring& name : names) {
        const tstring id = leftoverId(name, archiveName, dumpSuffix);
        const tstring claimPath = archive + QV_T(".") + id + claimSuffix;
        if (!id.empty() && CacheFiles::stamp(claimPath).kind == CacheFiles::Stamp::Missing) {
            drop(archive, FileUtils::PathBuilder(folder) << name);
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
        standAside(QV_T("too little free space in \"") + folder + QV_T("\""));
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
        const auto optionsEnd = jvmArgs.begin() + static_cast<std::ptrdiff_t>(jvmOptionCount);
        const tstring_array options(jvmArgs.begin() + 1, optionsEnd);
        const tstring_array mainPart(optionsEnd, jvmArgs.end());
        refuseSharingOptions(options);
        Inputs described;
        const int featureVersion = describeRuntime(described, jvmLibPath);
        describeStart(described, settings, options, mainPart);
        const std::string& inputs = described.str();

        if (isCurrent(archive, inputs) || adoptLeftovers(archive, inputs)) {
            QV_TRACE("Class-data archive \"" << archive << "\": using it");
            return std::make_unique<ClassDataArchive>(
                archive, useArguments(archive, settings.useOptions), inputs);
        }
        const tstring folder = FileUtils::dirname(archive);
        CacheFiles::createFolders(folder);
        requireRoom(folder, archive);
        const tstring id = CacheFiles::uniqueName();
        const tstring dump = archive + QV_T(".") + id + dumpSuffix;
        auto made = std::make_unique<ClassDataArchive>(
            archive, makeArguments(featureVersion, dump, settings.makeOptions), inputs);
        made->claim = CacheFiles::Claim::create(archive + QV_T(".") + id + claimSuffix, inputs);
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
        for (const tchar* part : sharingOptionParts) {
            if (option.find(part) != tstring::npos) {
                return option;
            }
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
    return inputs + "archive " + std::to_string(size) + ' ' + std::to_string(modified) + ' ' +
           hexOf(hash) + '\n';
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
    tstring_array arguments = {QV_T("-XX:SharedArchiveFile=") + path, QV_T("-Xshare:auto"),
                               QV_T("-Xlog:cds*=off")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

tstring_array ClassDataArchive::makeArguments(int featureVersion, const tstring& path,
                                              const tstring_array& extra) {
    tstring_array arguments;
    if (featureVersion >= 19) {
        arguments = {QV_T("-XX:+AutoCreateSharedArchive"), QV_T("-XX:SharedArchiveFile=") + path};
    } else {
        arguments = {QV_T("-XX:ArchiveClassesAtExit=") + path};
    }
    arguments.push_back(QV_T("-Xlog:cds*=off"));
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}
