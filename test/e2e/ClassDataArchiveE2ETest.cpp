// End-to-end: app.class-data-archive on the substitute runtime, which records a start's classes
// as its options ask, makes the archive in a making run (-Xshare:dump) and
// reports whether the archive it was handed begins as a finished one. The making run's record
// goes to the start's record file with ".make" added.

#include "ArchiveFolder.h"
#include "FakeRuntimeRecord.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

const std::wstring launcherBuild = QV_TEST_BINARY_DIR L"\\bin\\quorvel-launcher.exe";
const std::wstring runtimeFixture = QV_TEST_BINARY_DIR L"\\fixtures\\runtime\\";

// The runtime gets the archive's path in the ANSI code page, so the test's folders keep to ASCII.
class AsciiTempDir {
public:
    AsciiTempDir() {
        // The process id keeps test processes apart and the counter the images of one process:
        // names end in "-4711-1", "-4711-2" and so on. The folder is a fixed one, since a user's
        // temporary folder may have a name outside ASCII.
        static unsigned counter = 0;
        path = L"C:\\windows\\temp\\qv-cds-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
        testsupport::makeDirs(path);
    }
    ~AsciiTempDir() { testsupport::removeTree(path); }
    // A copy would remove the same tree a second time, perhaps while the other object still uses
    // it.
    AsciiTempDir(const AsciiTempDir&) = delete;
    AsciiTempDir& operator=(const AsciiTempDir&) = delete;

    std::wstring path;
};

// How the launcher reaches the runtime: env() puts the app folder on PATH for InProcess and leaves
// it out for Restart, where a child of the launcher does the start.
enum class Road { InProcess, Restart };

// An installed application in a folder of its own: the launcher, its configuration, a jar and the
// substitute runtime, with the cache and the record file beside it. A test builds one, runs the
// launcher, waits for the making where there is one and then looks at the files and records left.
// Everything lies under tmp and goes with it.
struct Image {
    Image() {
        testsupport::makeDirs(appDir);
        testsupport::copyFileOrThrow(launcherBuild, launcher);
        testsupport::makeDirs(root + L"\\runtime\\bin\\server");
        for (const wchar_t* file : {L"bin\\jli.dll", L"bin\\qvjlidep.dll", L"bin\\server\\jvm.dll",
                                    L"bin\\server\\classes.jsa", L"release"}) {
            testsupport::copyFileOrThrow(runtimeFixture + file, root + L"\\runtime\\" + file);
        }
        testsupport::writeFile(jar, "PK\x05\x06 first");
        writeCfg("app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n");
    }

    // Replaces the whole file. archiveLines follow directly in the [Application] section and must
    // end with a line break, because more may open sections of its own.
    void writeCfg(const std::string& archiveLines, const std::string& more = "") const {
        testsupport::writeFile(appDir + L"\\Hello.cfg",
                               "[Application]\napp.classpath=$APPDIR\\hello.jar\n"
                               "app.mainclass=hello.Main\n" +
                                   archiveLines + more);
    }

    // Variables with std::nullopt are unset, so that values the machine has under these names do
    // not reach the launcher. LOCALAPPDATA points to cacheDir, which is where $USERCACHEDIR of the
    // configuration leads, and so the archives are looked for in its "Hello" folder.
    testsupport::EnvChanges env(Road road) const {
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        const std::wstring path =
            road == Road::InProcess ? std::wstring(system) + L";" + appDir : std::wstring(system);
        return {{L"PATH", path},
                {L"LOCALAPPDATA", cacheDir},
                {L"QUORVEL_DEBUG", L"true"},
                {L"QUORVEL_LAUNCHER_RESTARTED", std::nullopt},
                {L"QV_FAKE_JLI_RECORD", record},
                {L"QV_FAKE_JLI_ENV", std::nullopt},
                {L"QV_FAKE_DLL_LOG", std::nullopt},
                {L"QV_FAKE_JLI_SLEEP_MS", std::nullopt},
                {L"QV_FAKE_JLI_EXIT", std::nullopt},
                {L"QV_FAKE_JLI_RESULT", std::nullopt},
                {L"QV_FAKE_JLI_PRINT", L"1"},
                {L"QV_FAKE_JLI_DUMP", std::nullopt},
                {L"QUORVEL_CLASS_DATA_MAKER", std::nullopt}};
    }

    // Without a complete record the options stay empty and mapped stays false.
    struct Outcome {
        testsupport::ProcessResult process;
        std::vector<std::string> archiveOptions; // the -X options about class-data sharing
        bool mapped = false;
    };

    static bool isArchiveOption(const std::string& arg) {
        // rfind() with position 0 tests the beginning only. Every -XX: option counts, which lets
        // the tests see options such as -XX:+UseUsed as well.
        return arg.rfind("-XX:", 0) == 0 || arg.rfind("-Xshare", 0) == 0 ||
               arg.rfind("-Xlog", 0) == 0;
    }

    // The archives made so far.
    std::vector<std::wstring> archives() const {
        std::vector<std::wstring> names;
        for (const std::wstring& name : cacheFiles()) {
            // The 8 characters of "app.jsa." and 16 hexadecimal digits make 24; the companions
            // ending in ".rec" and ".state" are longer and drop out.
            if (name.size() == 24 && name.compare(0, 8, L"app.jsa.") == 0 &&
                name.find_first_not_of(L"0123456789abcdef", 8) == std::wstring::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The making goes on after run() has returned, so a test calls this before it looks at the
    // archives, the state or the making's record.
    void waitForMaking() const { archivefolder::waitForMaking(archiveDir, 60); }

    std::string state() const { return archivefolder::state(archiveDir); }

    Outcome run(Road road = Road::InProcess, const testsupport::EnvChanges& changes = {}) const {
        testsupport::EnvChanges all = env(road);
        // The test's changes come last and win over the defaults of env().
        for (const auto& change : changes) {
            all[change.first] = change.second;
        }
        // An earlier start's record must not pass for this one's if the launcher leaves none.
        DeleteFileW(record.c_str());
        Outcome outcome;
        outcome.process = testsupport::runProcess(launcher, L"\"" + launcher + L"\"", all);
        const auto read = fakeruntime::readRecord(record);
        if (read && read->complete) {
            std::copy_if(read->args.begin(), read->args.end(),
                         std::back_inserter(outcome.archiveOptions), isArchiveOption);
            const auto mapped = read->values.find("archive_mapped");
            outcome.mapped = mapped != read->values.end() && mapped->second == "1";
        }
        return outcome;
    }

    std::vector<std::wstring> cacheFiles() const { return archivefolder::files(archiveDir); }

    // tmp comes first: the paths below are built from it in this order, before the constructor's
    // body uses them, and its tree is removed last.
    AsciiTempDir tmp;
    const std::wstring root = tmp.path + L"\\Img";
    const std::wstring appDir = root + L"\\app";
    const std::wstring launcher = root + L"\\Hello.exe";
    const std::wstring jar = appDir + L"\\hello.jar";
    const std::wstring cacheDir = tmp.path + L"\\Local";
    const std::wstring archiveDir = cacheDir + L"\\Hello";
    const std::wstring record = tmp.path + L"\\record.txt";
};

std::string narrow(const std::wstring& text) {
    return testsupport::narrow(text);
}

// The options of a start that uses the archive, in the order they are expected. Exactly one
// archive should be there; the check is not a fatal one because those need a function returning
// void, so an empty list is guarded against below.
std::vector<std::string> useOptions(const Image& image) {
    const std::vector<std::wstring> made = image.archives();
    EXPECT_EQ(made.size(), 1u);
    const std::string path = narrow(image.archiveDir + L"\\" + (made.empty() ? L"" : made[0]));
    return {"-XX:SharedArchiveFile=" + path, "-Xshare:auto", "-Xlog:cds*=off"};
}

// A start that records has the list option and no other -XX:, -Xshare or -Xlog option. The fatal
// check leaves this helper only; the calling test goes on.
void expectRecords(const Image::Outcome& o) {
    ASSERT_EQ(o.archiveOptions.size(), 1u) << o.process.err;
    EXPECT_THAT(o.archiveOptions[0], StartsWith("-XX:DumpLoadedClassList="));
    EXPECT_THAT(o.archiveOptions[0], testing::EndsWith(".list"));
}

std::size_t tracedLines(const std::string& err, const char* text) {
    std::size_t lines = 0;
    for (const std::string& line : testsupport::splitLines(err)) {
        lines += line.find("Class-data archive") != std::string::npos &&
                 line.find(text) != std::string::npos;
    }
    return lines;
}

class ClassDataArchiveE2ERoad : public testing::TestWithParam<Road> {};

// The making run has no console and none of the start's handles: nothing holds the caller's
// pipes once the application has ended.
TEST_P(ClassDataArchiveE2ERoad, TheFirstStartRecordsADetachedProcessMakesItAndTheNextUsesIt) {
    const Image image;
    const Image::Outcome first = image.run(GetParam());
    EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
    expectRecords(first);
    // On the restart road only the child takes part.
    EXPECT_EQ(tracedLines(first.process.err, "recording in"), 1u) << first.process.err;
    image.waitForMaking();
    EXPECT_THAT(image.state(), StartsWith("made in "));
    ASSERT_EQ(image.archives().size(), 1u);
    const std::wstring made = image.archives()[0];
    // Exactly these files may be left; a list or an unfinished archive still in the folder would
    // fail the test.
    EXPECT_EQ(image.cacheFiles(),
              (std::vector<std::wstring>{made, made + L".rec", made + L".state"}));
    // The making writes a record of its own, so its options and handles can be checked apart from
    // the start's.
    const auto making = fakeruntime::readRecord(image.record + L".make");
    ASSERT_TRUE(making && making->complete);
    EXPECT_THAT(making->args, Contains("-Xshare:dump"));
    EXPECT_EQ(making->values.at("console"), "null");
    for (const char* handle : {"stdin", "stdout", "stderr"}) {
        EXPECT_EQ(making->values.at(handle), "null") << handle;
    }

    const Image::Outcome second = image.run(GetParam());
    EXPECT_EQ(second.process.exitCode, 0u) << second.process.err;
    EXPECT_EQ(second.archiveOptions, useOptions(image));
    EXPECT_TRUE(second.mapped);
}

// The lambda names the two variants, so that test reports show the road and not an index.
INSTANTIATE_TEST_SUITE_P(, ClassDataArchiveE2ERoad, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param == Road::InProcess ? "InProcess" : "Restart";
                         });

// Under Wine nothing of the launcher runs when the application ends the process inside the JVM;
// the making process learns of the end from the released claim.
TEST(ClassDataArchiveE2E, AStartThatEndedInsideTheJvmGetsItsArchiveToo) {
    const Image image;
    // Here the substitute runtime ends the process itself with code 0 instead of returning to the
    // launcher.
    const Image::Outcome first = image.run(Road::InProcess, {{L"QV_FAKE_JLI_EXIT", L"0"}});
    EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
    expectRecords(first);
    image.waitForMaking();
    const Image::Outcome second = image.run();
    EXPECT_EQ(second.archiveOptions, useOptions(image));
    EXPECT_TRUE(second.mapped);
}

// One attempt per set of inputs: later starts run as without the property and say why.
TEST(ClassDataArchiveE2E, AMakingThatFailsIsOneAttemptAndChangesNoStart) {
    // how goes to the substitute runtime and decides the way the making fails; state is how
    // image.state() then begins.
    const struct {
        const wchar_t* how;
        const char* state;
    } cases[] = {
        {L"fail", "failed: the runtime ended with exit code 1"},
        {L"unfinished", "failed: the runtime left no finished archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.how));
        // A new image for each case, as the failed attempt of one would keep the next from trying.
        const Image image;
        const Image::Outcome first = image.run(Road::InProcess, {{L"QV_FAKE_JLI_DUMP", c.how}});
        EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
        expectRecords(first);
        image.waitForMaking();
        EXPECT_THAT(image.state(), StartsWith(c.state));
        EXPECT_THAT(image.archives(), IsEmpty());
        // Two starts, to show that the first of them does not clear the failed state.
        for (int start = 0; start != 2; ++start) {
            const Image::Outcome next = image.run();
            EXPECT_EQ(next.process.exitCode, 0u) << next.process.err;
            EXPECT_THAT(next.archiveOptions, IsEmpty());
            EXPECT_THAT(next.process.err, HasSubstr("was tried already: failed:"));
        }
        // The state alone stays.
        EXPECT_EQ(image.cacheFiles().size(), 1u);
    }
}

TEST(ClassDataArchiveE2E, ATruncatedOrForeignArchiveIsMadeAgain) {
    for (const std::string& damage : {std::string("truncated"), std::string("garbage")}) {
        SCOPED_TRACE(damage);
        const Image image;
        image.run();
        image.waitForMaking();
        ASSERT_EQ(image.archives().size(), 1u);
        const std::wstring path = image.archiveDir + L"\\" + image.archives()[0];
        const std::string whole = *testsupport::readFile(path);
        // Takes away attributes such as read-only, with which the file could not be written.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // One damage changes the length, the other keeps it and replaces the contents, so a look
        // at the size alone would miss it.
        testsupport::writeFile(path, damage == "truncated" ? whole.substr(0, whole.size() / 2)
                                                           : std::string(whole.size(), 'x'));
        const Image::Outcome next = image.run();
        EXPECT_EQ(next.process.exitCode, 0u) << next.process.err;
        expectRecords(next);
        image.waitForMaking();
        // useOptions() expects a single archive, so this also shows that the new one took the
        // damaged one's place.
        EXPECT_EQ(image.run().archiveOptions, useOptions(image));
    }
}

// Each set of inputs has an archive of its own; a runtime from 24 on gets one with the classes
// linked ahead of time and maps it as its AOT cache.
TEST(ClassDataArchiveE2E, AChangedJarOrRuntimeGetsAnArchiveOfItsOwn) {
    const Image image;
    image.run();
    image.waitForMaking();
    ASSERT_TRUE(image.run().mapped);
    // Another content and length make another set of inputs; the earlier archive stays, hence two
    // of them below.
    testsupport::writeFile(image.jar, "PK\x05\x06 second, longer");
    expectRecords(image.run());
    image.waitForMaking();
    EXPECT_TRUE(image.run().mapped);
    EXPECT_EQ(image.archives().size(), 2u);

    // The release file belongs to the inputs too. Its version 25 asks for the newer kind of
    // archive, the third in the folder.
    testsupport::writeFile(image.root + L"\\runtime\\release", "JAVA_VERSION=\"25.0.1\"\n");
    expectRecords(image.run());
    image.waitForMaking();
    const auto making = fakeruntime::readRecord(image.record + L".make");
    ASSERT_TRUE(making && making->complete);
    EXPECT_THAT(making->args, Contains("-XX:+AOTClassLinking"));
    const Image::Outcome used = image.run();
    ASSERT_FALSE(used.archiveOptions.empty());
    // Only the beginning is compared: with three archives in the folder useOptions(), which
    // expects one, does not fit.
    EXPECT_THAT(used.archiveOptions[0], StartsWith("-XX:AOTCache=" + narrow(image.archiveDir)));
    EXPECT_TRUE(used.mapped);
    EXPECT_EQ(image.archives().size(), 3u);
}

TEST(ClassDataArchiveE2E, TheTwoSectionsAddTheirOptionsToTheirRunsOnly) {
    const Image image;
    // Each section has a marker option of its own, so the records tell which run received it.
    image.writeCfg("app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n",
                   "[AppCDSJavaOptions]\njava-options=-XX:+UseUsed\n"
                   "[AppCDSGenerateCacheJavaOptions]\njava-options=-XX:+UseMaking\n");
    const Image::Outcome first = image.run();
    EXPECT_THAT(first.archiveOptions, Not(Contains("-XX:+UseMaking")));
    EXPECT_THAT(first.archiveOptions, Not(Contains("-XX:+UseUsed")));
    image.waitForMaking();
    const auto making = fakeruntime::readRecord(image.record + L".make");
    ASSERT_TRUE(making && making->complete);
    EXPECT_THAT(making->args, Contains("-XX:+UseMaking"));
    EXPECT_THAT(making->args, Not(Contains("-XX:+UseUsed")));
    const Image::Outcome second = image.run();
    // The section's option comes after the three of the archive, and the comparison checks this
    // order.
    std::vector<std::string> expected = useOptions(image);
    expected.push_back("-XX:+UseUsed");
    EXPECT_EQ(second.archiveOptions, expected);
}

TEST(ClassDataArchiveE2E, WithoutThePropertyNothingChanges) {
    const Image image;
    // The section is there but the property is not, so its option must not appear either.
    image.writeCfg("", "[AppCDSJavaOptions]\njava-options=-XX:+UseUsed\n");
    const Image::Outcome o = image.run();
    EXPECT_EQ(o.process.exitCode, 0u);
    EXPECT_THAT(o.archiveOptions, IsEmpty());
    EXPECT_THAT(o.process.err, Not(HasSubstr("Class-data")));
    EXPECT_THAT(image.cacheFiles(), IsEmpty());
}

// A variable alone, whatever it names, never makes an ordinary start a making one, and it does
// not reach the application.
TEST(ClassDataArchiveE2E, TheMakersVariableAloneMakesNoMakingRun) {
    const Image image;
    image.writeCfg("");
    // The job file exists, so the request is not ignored merely because its file is missing.
    const std::wstring job = image.tmp.path + L"\\planted.job";
    testsupport::writeFile(job, "quorvel class-data job 1\n");
    for (const std::wstring& value : {L"wait:" + std::wstring(32, L'0') + L":" + job,
                                      L"make:x:" + job, std::wstring(L"make")}) {
        const Image::Outcome o =
            image.run(Road::InProcess, {{L"QUORVEL_CLASS_DATA_MAKER", value},
                                        {L"QV_FAKE_JLI_ENV", L"QUORVEL_CLASS_DATA_MAKER"}});
        EXPECT_EQ(o.process.exitCode, 0u) << o.process.err;
        EXPECT_THAT(o.process.out, HasSubstr("JLI_Launch arg[0]"));
        EXPECT_THAT(o.process.err, HasSubstr("request ignored"));
        const auto read = fakeruntime::readRecord(image.record);
        ASSERT_TRUE(read && read->complete);
        // The entry has to be there and hold no value: the runtime looked for the variable and
        // found it unset. Without an entry at() would throw.
        ASSERT_EQ(read->env.count("QUORVEL_CLASS_DATA_MAKER"), 1u);
        EXPECT_EQ(read->env.at("QUORVEL_CLASS_DATA_MAKER"), std::nullopt);
        EXPECT_THAT(read->args, Not(Contains("-Xshare:dump")));
    }
}

// The caller's pipes reach their end with the application: the making run, which takes as long
// as the start here, is still going then.
TEST(ClassDataArchiveE2E, ACallerReadingTheOutputIsNotKeptWaitingByTheMaking) {
    const Image image;
    const Image::Outcome first = image.run(Road::Restart, {{L"QV_FAKE_JLI_SLEEP_MS", L"3000"}});
    EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
    expectRecords(first);
    // Checked right after run() returned: had the making held the output pipes, run() would have
    // lasted until its end and an archive would be here.
    EXPECT_THAT(image.archives(), IsEmpty());
    image.waitForMaking();
    EXPECT_EQ(image.archives().size(), 1u);
}

// Each start stands aside after one attempt and runs as without the property.
TEST(ClassDataArchiveE2E, AnUnusableFolderOrCacheSettingLeavesTheStartAsItWas) {
    const Image image;
    // A folder cannot be created below a file, which the first case relies on.
    testsupport::writeFile(image.tmp.path + L"\\file", "a file, not a folder");
    struct Case {
        const char* name;
        std::string cfg;
        testsupport::EnvChanges env;
    };
    const std::vector<Case> cases = {
        {"folder under a file",
         "app.class-data-archive=" + narrow(image.tmp.path) + "\\file\\app.jsa\n",
         {}},
        {"LOCALAPPDATA unset",
         "app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n",
         {{L"LOCALAPPDATA", std::nullopt}}},
        {"LOCALAPPDATA relative",
         "app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n",
         {{L"LOCALAPPDATA", L"Local"}}},
        {"relative archive", "app.class-data-archive=cache\\app.jsa\n", {}},
        {"sharing chosen by the options",
         "app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n[JavaOptions]\n"
         "java-options=-Xshare:off\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image.writeCfg(c.cfg);
        const Image::Outcome o = image.run(Road::InProcess, c.env);
        EXPECT_EQ(o.process.exitCode, 0u) << o.process.err;
        EXPECT_THAT(o.process.out, HasSubstr("JLI_Launch arg[0]"));
        EXPECT_THAT(o.process.err, HasSubstr("Class-data archive standing aside: "));
        std::vector<std::string> expected;
        // This option is the configuration's own and has to reach the runtime unchanged.
        if (c.cfg.find("-Xshare:off") != std::string::npos) {
            expected.push_back("-Xshare:off");
        }
        EXPECT_EQ(o.archiveOptions, expected);
    }
}

TEST(ClassDataArchiveE2E, TwoFirstStartsAtOnceBothSucceedAndLeaveOneArchive) {
    const Image image;
    testsupport::EnvChanges env = image.env(Road::InProcess);
    env[L"QV_FAKE_JLI_SLEEP_MS"] = L"300";
    // Both processes would write to the same record file, so neither gets one; the output is
    // checked instead.
    env[L"QV_FAKE_JLI_RECORD"] = std::nullopt;
    const std::wstring line = L"\"" + image.launcher + L"\"";
    // Both are started before either is waited for; otherwise they would run one after the other.
    testsupport::ChildProcess one(image.launcher, line, env);
    testsupport::ChildProcess two(image.launcher, line, env);
    const testsupport::ProcessResult first = one.wait();
    const testsupport::ProcessResult second = two.wait();
    EXPECT_EQ(first.exitCode, 0u) << first.err;
    EXPECT_EQ(second.exitCode, 0u) << second.err;
    EXPECT_THAT(first.err, HasSubstr("recording in"));
    EXPECT_THAT(second.err, HasSubstr("recording in"));
    image.waitForMaking();
    EXPECT_EQ(image.archives().size(), 1u);
    // The archive with its .rec and .state files; nothing else is left of the two recordings.
    EXPECT_EQ(image.cacheFiles().size(), 3u);
    EXPECT_TRUE(image.run().mapped);
}

} // namespace
