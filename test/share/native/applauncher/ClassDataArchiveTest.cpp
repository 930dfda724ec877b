#include "ClassDataArchive.h"

#include "CacheFiles.h"
#include "FileUtils.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

const std::string finishedDump = std::string("\xa8\xab\x0b\xf0", 4) + std::string(8188, 'r');

TEST(ClassDataArchiveTest, RuntimeFeatureVersionComesFromTheReleaseFile) {
    const struct {
        const char* release;
        int version;
    } cases[] = {
        {"IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\n", 17},
        {"JAVA_VERSION=\"21\"", 21},
        {"JAVA_VERSION=\"1.8.0_292\"\n", 8},
        {"JAVA_VERSION=13.0.2\n", 13},
        {"IMPLEMENTOR_JAVA_VERSION=\"99\"\nJAVA_VERSION=\"19.0.1\"\n", 19},
        {"IMPLEMENTOR_JAVA_VERSION=\"99\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassDataArchive::runtimeFeatureVersion(c.release), c.version) << c.release;
    }
}

TEST(ClassDataArchiveTest, OptionsThatChooseSharingThemselvesAreFound) {
    EXPECT_EQ(ClassDataArchive::sharingOption({QV_T("-Xmx1g"), QV_T("-Dshare=x")}), tstring());
    for (const tstring option :
         {QV_T("-Xshare:off"), QV_T("-XX:SharedArchiveFile=a.jsa"),
          QV_T("-XX:ArchiveClassesAtExit=a.jsa"), QV_T("-XX:-UseSharedSpaces"),
          QV_T("-XX:+AutoCreateSharedArchive"), QV_T("-Xmx1g -Xshare:off")}) {
        EXPECT_EQ(ClassDataArchive::sharingOption({QV_T("-Xmx1g"), option}), option);
    }
}

TEST(ClassDataArchiveTest, OnlyAFileWithTheDynamicArchivesMagicIsAFinishedDump) {
    EXPECT_TRUE(ClassDataArchive::isFinishedDump(finishedDump));
    EXPECT_FALSE(ClassDataArchive::isFinishedDump(std::string(8192, '\0')));
    EXPECT_FALSE(ClassDataArchive::isFinishedDump(std::string("\xa8\xab\x0b", 3)));
    // The runtime's own, static archive.
    EXPECT_FALSE(ClassDataArchive::isFinishedDump(std::string("\xa2\xab\x0b\xf0", 4)));
}

TEST(ClassDataArchiveTest, MakingUsesTheRuntimesOwnWayFrom19On) {
    const tstring_array extra = {QV_T("-Xlog:cds")};
    EXPECT_THAT(ClassDataArchive::makeArguments(17, QV_T("d.jsa"), extra),
                ElementsAre(QV_T("-XX:ArchiveClassesAtExit=d.jsa"), QV_T("-Xlog:cds*=off"),
                            QV_T("-Xlog:cds")));
    EXPECT_THAT(ClassDataArchive::makeArguments(19, QV_T("d.jsa"), {}),
                ElementsAre(QV_T("-XX:+AutoCreateSharedArchive"),
                            QV_T("-XX:SharedArchiveFile=d.jsa"), QV_T("-Xlog:cds*=off")));
    EXPECT_THAT(ClassDataArchive::useArguments(QV_T("a.jsa"), extra),
                ElementsAre(QV_T("-XX:SharedArchiveFile=a.jsa"), QV_T("-Xshare:auto"),
                            QV_T("-Xlog:cds*=off"), QV_T("-Xlog:cds")));
}

// The runtime may get its arguments in a code page without the characters of the test's usual
// folders, so the archive goes into a folder of ASCII names.
class AsciiScratchDir {
public:
    AsciiScratchDir() {
        static unsigned counter = 0;
        const std::string name = "qv-cds-" + std::to_string(testsupport::currentProcessId()) + "-" +
                                 std::to_string(++counter);
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(folder);
    }
    ~AsciiScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    AsciiScratchDir(const AsciiScratchDir&) = delete;
    AsciiScratchDir& operator=(const AsciiScratchDir&) = delete;

    tstring path() const { return folder.string<tchar>(); }

private:
    std::filesystem::path folder;
};

// A runtime with what the decision reads of it, an application jar and an archive path.
class ClassDataArchiveDecision : public testing::Test {
protected:
    ClassDataArchiveDecision() {
        writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"17.0.15\"\n");
        writeRuntimeFile(CacheFiles::runtimeJvmLibrary, "jvm");
        writeRuntimeFile(CacheFiles::runtimeBaseArchive, "base");
        testsupport::writeFile(jar, "jar one");
        settings.archive = archive;
    }

    void writeRuntimeFile(const tstring& relative, const std::string& bytes) const {
        const tstring path = FileUtils::PathBuilder(runtime) << relative;
        testsupport::makeDirs(FileUtils::dirname(path));
        testsupport::writeFile(path, bytes);
    }

    std::unique_ptr<ClassDataArchive> prepare(const tstring_array& options = {},
                                              const tstring_array& mainPart = {
                                                  QV_T("org.example.Main")}) const {
        tstring_array args = {QV_T("launcher"), QV_T("-classpath"), jar};
        args.insert(args.end(), options.begin(), options.end());
        const std::size_t optionCount = args.size();
        args.insert(args.end(), mainPart.begin(), mainPart.end());
        return ClassDataArchive::prepare(settings, jli, args, optionCount);
    }

    // The dump a making start's options name, as its JVM writes it.
    static void dump(const ClassDataArchive& made, const std::string& bytes) {
        const tstring option = made.jvmOptions().at(0);
        const tstring prefix = QV_T("-XX:ArchiveClassesAtExit=");
        ASSERT_THAT(option, StartsWith(prefix));
        testsupport::writeFile(option.substr(prefix.size()), bytes);
    }

    // A first start that made the archive and published it.
    void makeArchive(const tstring_array& options = {},
                     const tstring_array& mainPart = {QV_T("org.example.Main")}) const {
        const auto made = prepare(options, mainPart);
        ASSERT_TRUE(makes(made)) << tracedReasons();
        dump(*made, finishedDump);
        made->finish();
    }

    bool uses(const std::unique_ptr<ClassDataArchive>& start) const {
        return start && start->jvmOptions().at(0) == QV_T("-XX:SharedArchiveFile=") + archive;
    }
    bool makes(const std::unique_ptr<ClassDataArchive>& start) const {
        return start && tstrings::startsWith(start->jvmOptions().at(0),
                                             QV_T("-XX:ArchiveClassesAtExit=") + archive);
    }

    tstring tracedReasons() const {
        tstring reasons;
        for (const tstring& message : log.messages(LOG_TRACE)) {
            reasons += message + QV_T("\n");
        }
        return reasons;
    }

    testsupport::TempDir dir{QV_T("cds")};
    const AsciiScratchDir scratch;
    const tstring runtime = dir / QV_T("runtime");
    const tstring jli = FileUtils::PathBuilder(runtime) << QV_T("lib") << QV_T("jli");
    const tstring jar = dir / QV_T("app.jar");
    const tstring archive = FileUtils::PathBuilder(scratch.path())
                            << QV_T("cache") << QV_T("a.jsa");
    ClassDataArchive::Settings settings;
    testsupport::LogCapture log;
};

TEST_F(ClassDataArchiveDecision, AFinishedDumpIsPublishedAndUsedUntilAnInputChanges) {
    makeArchive();
    EXPECT_TRUE(uses(prepare())) << tracedReasons();
    EXPECT_TRUE(makes(prepare({QV_T("-Xmx1g")})));
    EXPECT_TRUE(uses(prepare()));

    testsupport::writeFile(jar, "jar two, longer");
    EXPECT_TRUE(makes(prepare()));
    makeArchive();
    EXPECT_TRUE(uses(prepare()));

    writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"17.0.16\"\n");
    EXPECT_TRUE(makes(prepare()));
}

TEST_F(ClassDataArchiveDecision, AnArchiveOrRecordThatNoLongerMatchesIsNotUsed) {
    makeArchive();
    const std::string whole = *testsupport::readFile(archive);
    testsupport::writeFile(archive, whole.substr(0, whole.size() / 2));
    EXPECT_TRUE(makes(prepare()));

    makeArchive();
    testsupport::writeFile(archive + QV_T(".rec"), "quorvel class-data archive 1\n");
    EXPECT_TRUE(makes(prepare()));
}

// What the runtime would map and abort on: other bytes, the size and time as recorded. The
// record is made to match the changed file's time, which not every file system lets a test set.
TEST_F(ClassDataArchiveDecision, AnArchiveWithOtherContentOfTheSameSizeAndTimeIsNotUsed) {
    makeArchive();
    const tstring recordPath = archive + QV_T(".rec");
    const std::string record = *testsupport::readFile(recordPath);
    std::string content = *testsupport::readFile(archive);
    content[content.size() / 2] ^= 0x40;
    std::filesystem::permissions(std::filesystem::path(archive),
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    testsupport::writeFile(archive, content);
    const CacheFiles::Stamp changed = CacheFiles::stamp(archive);
    const std::size_t archiveLine = record.rfind("archive ");
    const std::string hash = record.substr(record.rfind(' ') + 1);
    testsupport::writeFile(recordPath, record.substr(0, archiveLine) + "archive " +
                                           std::to_string(changed.size) + " " +
                                           std::to_string(changed.modified) + " " + hash);
    EXPECT_TRUE(makes(prepare()));

    // The same record with the changed content's hash would make it current: only the hash tells.
    const std::string rightHash = ClassDataArchive::record("", changed.size, changed.modified,
                                                           ClassDataArchive::contentHash(content));
    testsupport::writeFile(recordPath, record.substr(0, archiveLine) + rightHash);
    EXPECT_TRUE(uses(prepare()));
}

TEST_F(ClassDataArchiveDecision, AnUnfinishedDumpIsDroppedAndNeverUsed) {
    const auto made = prepare();
    ASSERT_TRUE(made);
    dump(*made, std::string(8192, '\0'));
    made->finish();
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("dropped")));
    EXPECT_TRUE(makes(prepare()));
}

TEST_F(ClassDataArchiveDecision, ADumpWhoseStartStillRunsIsLeftAloneAndOneWhoseStartEndedIsTaken) {
    std::unique_ptr<ClassDataArchive> running = prepare();
    ASSERT_TRUE(running);
    dump(*running, finishedDump);
    EXPECT_TRUE(makes(prepare()));

    // A start that ended inside the JVM leaves its claim to the system, which lets it go.
    running.reset();
    EXPECT_TRUE(uses(prepare())) << tracedReasons();
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("published")));
}

TEST_F(ClassDataArchiveDecision, ADumpThatCannotTakeTheArchivesPlaceIsDroppedOnce) {
    // Nothing can be renamed over a folder that holds a file.
    const tstring record = archive + QV_T(".rec");
    testsupport::makeDirs(record);
    testsupport::writeFile(FileUtils::PathBuilder(record) << QV_T("x"), "x");
    for (int start = 0; start != 2; ++start) {
        const auto made = prepare();
        ASSERT_TRUE(makes(made)) << tracedReasons();
        dump(*made, finishedDump);
        if (start == 0) {
            made->finish();
        }
    }
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("not published")));
    EXPECT_TRUE(makes(prepare()));
    // The archive, its record's place and the last start's claim; no dump.
    EXPECT_EQ(CacheFiles::list(FileUtils::dirname(archive)).size(), 3u) << tracedReasons();
}

TEST_F(ClassDataArchiveDecision, StandsAsideWhenTheRuntimeOrTheStartCannotHaveOne) {
    EXPECT_FALSE(prepare({QV_T("-Xshare:off")}));
    EXPECT_FALSE(prepare({QV_T("-cp"), dir.path()}));
    settings.archive = dir.path();
    EXPECT_FALSE(prepare());
    settings.archive = archive;
    // The test folder's name holds non-ASCII characters and, on Linux, a blank.
    EXPECT_FALSE(prepare({QV_T("--module-path"), dir / QV_T("app.jar")}));
    writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"11.0.2\"\n");
    EXPECT_FALSE(prepare());
    EXPECT_EQ(log.messages(LOG_TRACE).size(), 5u);
    for (const tstring& message : log.messages(LOG_TRACE)) {
        EXPECT_THAT(message, StartsWith(QV_T("Class-data archive standing aside: ")));
    }
}

// JDK_JAVA_OPTIONS is read by the runtime's java program, never under JLI_Launch: it changes no
// start of the launcher, so no value of it may cost a dump.
TEST_F(ClassDataArchiveDecision, OnlyVariablesTheRuntimeReadsUnderItsLaunchAreInputs) {
    const tchar* const names[] = {QV_T("JDK_JAVA_OPTIONS"), QV_T("JAVA_TOOL_OPTIONS"),
                                  QV_T("_JAVA_OPTIONS"), QV_T("CLASSPATH")};
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> unset;
    for (const tchar* name : names) {
        unset.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    enum Start { Uses, Makes, StandsAside };
    const struct {
        const tchar* name;
        const tchar* value;
        Start start;
    } cases[] = {
        {QV_T("JDK_JAVA_OPTIONS"), QV_T("-Xmx1g"), Uses},
        {QV_T("JDK_JAVA_OPTIONS"), QV_T("-Xshare:off"), Uses},
        {QV_T("JAVA_TOOL_OPTIONS"), QV_T("-Xmx1g"), Makes},
        {QV_T("_JAVA_OPTIONS"), QV_T("-Xmx1g"), Makes},
        {QV_T("CLASSPATH"), QV_T("other.jar"), Makes},
        {QV_T("JAVA_TOOL_OPTIONS"), QV_T("-Xshare:off"), StandsAside},
    };
    makeArchive();
    for (const auto& c : cases) {
        SCOPED_TRACE(tstring(c.name) + QV_T("=") + c.value);
        const testsupport::ScopedEnv set(c.name, tstring(c.value));
        const auto start = prepare();
        EXPECT_EQ(uses(start), c.start == Uses) << tracedReasons();
        EXPECT_EQ(makes(start), c.start == Makes);
        EXPECT_EQ(start == nullptr, c.start == StandsAside);
    }
}

TEST_F(ClassDataArchiveDecision, AModulePathFolderCountsByTheJarsInIt) {
    const tstring mods = FileUtils::PathBuilder(scratch.path()) << QV_T("mods");
    testsupport::makeDirs(mods);
    const tstring jar = FileUtils::PathBuilder(mods) << QV_T("org.example.jar");
    testsupport::writeFile(jar, "module one");
    makeArchive();
    const tstring_array modulePath = {QV_T("--module-path"), mods};
    EXPECT_TRUE(makes(prepare(modulePath))) << tracedReasons();
    const auto made = prepare(modulePath);
    dump(*made, finishedDump);
    made->finish();
    EXPECT_TRUE(uses(prepare(modulePath)));
    testsupport::writeFile(jar, "module one, changed");
    EXPECT_TRUE(makes(prepare(modulePath)));
    testsupport::makeDirs(FileUtils::PathBuilder(mods) << QV_T("exploded"));
    EXPECT_FALSE(prepare(modulePath));
}

// However the options or the main jar name a class path entry, a change of it makes the archive
// again.
TEST_F(ClassDataArchiveDecision, EveryWayOfNamingAClassPathEntryCounts) {
    const tstring lib = FileUtils::PathBuilder(scratch.path()) << QV_T("lib");
    testsupport::makeDirs(lib);
    const tstring other = FileUtils::PathBuilder(lib) << QV_T("other.jar");
    const tstring_array main = {QV_T("org.example.Main")};
    const struct {
        const char* name;
        tstring_array options;
        tstring_array mainPart;
    } cases[] = {
        {"-cp", {QV_T("-cp"), other}, main},
        {"--class-path=", {QV_T("--class-path=") + other}, main},
        {"wildcard", {QV_T("-cp"), FileUtils::PathBuilder(lib) << QV_T("*")}, main},
        {"-Xbootclasspath/a:", {QV_T("-Xbootclasspath/a:") + other}, main},
        {"-jar", {}, {QV_T("-jar"), other, QV_T("arg")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(other, "other jar");
        makeArchive(c.options, c.mainPart);
        EXPECT_TRUE(uses(prepare(c.options, c.mainPart))) << tracedReasons();
        testsupport::writeFile(other, "other jar, changed");
        EXPECT_TRUE(makes(prepare(c.options, c.mainPart)));
    }
}

TEST_F(ClassDataArchiveDecision, AnUnwritableFolderCostsOneAttemptAndTheStartGoesOn) {
    const tstring file = FileUtils::PathBuilder(scratch.path()) << QV_T("file");
    testsupport::writeFile(file, "not a folder");
    settings.archive = FileUtils::PathBuilder(file) << QV_T("a.jsa");
    EXPECT_FALSE(prepare());
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("standing aside")));
}

TEST_F(ClassDataArchiveDecision, WithoutAnArchivePathNothingHappens) {
    settings.archive.clear();
    EXPECT_FALSE(prepare());
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(ClassDataArchiveDecision, UserCacheDirIsTheSystemsCacheFolder) {
    const testsupport::ScopedEnv xdg(QV_T("XDG_CACHE_HOME"), scratch.path());
    const testsupport::ScopedEnv local(QV_T("LOCALAPPDATA"), scratch.path());
    settings.archive = FileUtils::PathBuilder(QV_T("$USERCACHEDIR"))
                       << QV_T("cache") << QV_T("a.jsa");
    EXPECT_TRUE(makes(prepare())) << tracedReasons();
}

} // namespace
