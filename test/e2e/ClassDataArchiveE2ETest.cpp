// End-to-end: app.class-data-archive on the substitute runtime, which dumps the archive that
// -XX:ArchiveClassesAtExit names as it ends and reports whether the archive it was handed begins
// as a finished one.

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
        static unsigned counter = 0;
        path = L"C:\\windows\\temp\\qv-cds-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
        testsupport::makeDirs(path);
    }
    ~AsciiTempDir() { testsupport::removeTree(path); }
    AsciiTempDir(const AsciiTempDir&) = delete;
    AsciiTempDir& operator=(const AsciiTempDir&) = delete;

    std::wstring path;
};

enum class Road { InProcess, Restart };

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

    void writeCfg(const std::string& archiveLines, const std::string& more = "") const {
        testsupport::writeFile(appDir + L"\\Hello.cfg",
                               "[Application]\napp.classpath=$APPDIR\\hello.jar\n"
                               "app.mainclass=hello.Main\n" +
                                   archiveLines + more);
    }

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
                {L"QV_FAKE_JLI_DUMP", std::nullopt}};
    }

    struct Outcome {
        testsupport::ProcessResult process;
        std::vector<std::string> archiveOptions; // the -X options about class-data sharing
        bool mapped = false;
    };

    static bool isArchiveOption(const std::string& arg) {
        return arg.rfind("-XX:", 0) == 0 || arg.rfind("-Xshare", 0) == 0 ||
               arg.rfind("-Xlog", 0) == 0;
    }

    Outcome run(Road road = Road::InProcess, const testsupport::EnvChanges& changes = {}) const {
        testsupport::EnvChanges all = env(road);
        for (const auto& change : changes) {
            all[change.first] = change.second;
        }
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

    std::vector<std::wstring> cacheFiles() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((cacheDir + L"\\Hello\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            if (found.cFileName[0] != L'.') {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    AsciiTempDir tmp;
    const std::wstring root = tmp.path + L"\\Img";
    const std::wstring appDir = root + L"\\app";
    const std::wstring launcher = root + L"\\Hello.exe";
    const std::wstring jar = appDir + L"\\hello.jar";
    const std::wstring cacheDir = tmp.path + L"\\Local";
    const std::wstring archive = cacheDir + L"\\Hello\\app.jsa";
    const std::wstring record = tmp.path + L"\\record.txt";
};

std::string narrow(const std::wstring& text) {
    return testsupport::narrow(text);
}

const std::vector<std::wstring> published = {L"app.jsa", L"app.jsa.rec"};

std::vector<std::string> useOptions(const Image& image) {
    return {"-XX:SharedArchiveFile=" + narrow(image.archive), "-Xshare:auto", "-Xlog:cds*=off"};
}

void expectMakes(const Image::Outcome& o) {
    ASSERT_EQ(o.archiveOptions.size(), 2u) << o.process.err;
    EXPECT_THAT(o.archiveOptions[0], StartsWith("-XX:ArchiveClassesAtExit="));
    EXPECT_EQ(o.archiveOptions[1], "-Xlog:cds*=off");
}

class ClassDataArchiveE2ERoad : public testing::TestWithParam<Road> {};

TEST_P(ClassDataArchiveE2ERoad, FirstStartMakesTheArchiveAndTheSecondUsesIt) {
    const Image image;
    const Image::Outcome first = image.run(GetParam());
    EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
    expectMakes(first);
    // On the restart road only the child takes part.
    std::size_t making = 0;
    for (const std::string& line : testsupport::splitLines(first.process.err)) {
        making += line.find("Class-data archive") != std::string::npos &&
                  line.find("making it in") != std::string::npos;
    }
    EXPECT_EQ(making, 1u) << first.process.err;
    EXPECT_EQ(image.cacheFiles(), published);

    const Image::Outcome second = image.run(GetParam());
    EXPECT_EQ(second.process.exitCode, 0u) << second.process.err;
    EXPECT_EQ(second.archiveOptions, useOptions(image));
    EXPECT_TRUE(second.mapped);
}

INSTANTIATE_TEST_SUITE_P(, ClassDataArchiveE2ERoad, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param == Road::InProcess ? "InProcess" : "Restart";
                         });

TEST(ClassDataArchiveE2E, ADumpOfAProcessThatEndedInTheJvmIsPublishedByTheNextStart) {
    const Image image;
    const Image::Outcome first = image.run(Road::InProcess, {{L"QV_FAKE_JLI_EXIT", L"0"}});
    EXPECT_EQ(first.process.exitCode, 0u) << first.process.err;
    expectMakes(first);
    EXPECT_EQ(image.cacheFiles().size(), 2u); // the dump and its claim

    const Image::Outcome second = image.run();
    EXPECT_THAT(second.process.err, HasSubstr("published"));
    EXPECT_EQ(second.archiveOptions, useOptions(image));
    EXPECT_TRUE(second.mapped);
    EXPECT_EQ(image.cacheFiles(), published);
}

TEST(ClassDataArchiveE2E, AnUnfinishedDumpIsNeverUsedAndIsReplaced) {
    const Image image;
    image.run(Road::InProcess, {{L"QV_FAKE_JLI_EXIT", L"0"}, {L"QV_FAKE_JLI_DUMP", L"unfinished"}});
    const Image::Outcome second = image.run();
    EXPECT_THAT(second.process.err, HasSubstr("dropped"));
    expectMakes(second);
    EXPECT_EQ(image.cacheFiles(), published);
    EXPECT_TRUE(image.run().mapped);
}

TEST(ClassDataArchiveE2E, ATruncatedOrForeignArchiveIsReplaced) {
    for (const std::string& damage : {std::string("truncated"), std::string("garbage")}) {
        SCOPED_TRACE(damage);
        const Image image;
        image.run();
        const std::string whole = *testsupport::readFile(image.archive);
        SetFileAttributesW(image.archive.c_str(), FILE_ATTRIBUTE_NORMAL);
        testsupport::writeFile(image.archive, damage == "truncated"
                                                  ? whole.substr(0, whole.size() / 2)
                                                  : std::string(whole.size(), 'x'));
        const Image::Outcome next = image.run();
        EXPECT_EQ(next.process.exitCode, 0u) << next.process.err;
        expectMakes(next);
        EXPECT_EQ(image.run().archiveOptions, useOptions(image));
    }
}

TEST(ClassDataArchiveE2E, AChangedJarOrRuntimeMakesItAgain) {
    const Image image;
    image.run();
    ASSERT_TRUE(image.run().mapped);
    testsupport::writeFile(image.jar, "PK\x05\x06 second, longer");
    expectMakes(image.run());
    EXPECT_TRUE(image.run().mapped);
    testsupport::writeFile(image.root + L"\\runtime\\release", "JAVA_VERSION=\"17.0.16\"\n");
    expectMakes(image.run());
    EXPECT_TRUE(image.run().mapped);
}

TEST(ClassDataArchiveE2E, TheTwoSectionsAddTheirOptionsToTheirStartsOnly) {
    const Image image;
    image.writeCfg("app.class-data-archive=$USERCACHEDIR\\Hello\\app.jsa\n",
                   "[AppCDSJavaOptions]\njava-options=-XX:+UseUsed\n"
                   "[AppCDSGenerateCacheJavaOptions]\njava-options=-XX:+UseMaking\n");
    const Image::Outcome first = image.run();
    EXPECT_THAT(first.archiveOptions, Contains("-XX:+UseMaking"));
    EXPECT_THAT(first.archiveOptions, Not(Contains("-XX:+UseUsed")));
    EXPECT_EQ(first.archiveOptions.back(), "-XX:+UseMaking");
    const Image::Outcome second = image.run();
    std::vector<std::string> expected = useOptions(image);
    expected.push_back("-XX:+UseUsed");
    EXPECT_EQ(second.archiveOptions, expected);
}

TEST(ClassDataArchiveE2E, WithoutThePropertyNothingChanges) {
    const Image image;
    image.writeCfg("", "[AppCDSJavaOptions]\njava-options=-XX:+UseUsed\n");
    const Image::Outcome o = image.run();
    EXPECT_EQ(o.process.exitCode, 0u);
    EXPECT_THAT(o.archiveOptions, IsEmpty());
    EXPECT_THAT(o.process.err, Not(HasSubstr("Class-data")));
    EXPECT_THAT(image.cacheFiles(), IsEmpty());
}

// Each start stands aside after one attempt and runs as without the property.
TEST(ClassDataArchiveE2E, AnUnusableFolderOrCacheSettingLeavesTheStartAsItWas) {
    const Image image;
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
    env[L"QV_FAKE_JLI_RECORD"] = std::nullopt;
    const std::wstring line = L"\"" + image.launcher + L"\"";
    testsupport::ChildProcess one(image.launcher, line, env);
    testsupport::ChildProcess two(image.launcher, line, env);
    const testsupport::ProcessResult first = one.wait();
    const testsupport::ProcessResult second = two.wait();
    EXPECT_EQ(first.exitCode, 0u) << first.err;
    EXPECT_EQ(second.exitCode, 0u) << second.err;
    EXPECT_THAT(first.err, HasSubstr("making it in"));
    EXPECT_THAT(second.err, HasSubstr("making it in"));
    EXPECT_EQ(image.cacheFiles(), published);
    EXPECT_TRUE(image.run().mapped);
}

} // namespace
