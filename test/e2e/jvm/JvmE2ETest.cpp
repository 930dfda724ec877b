// End-to-end on the real Windows runtime under Wine: both launchers, both roads, the probe
// application (test/fixtures/java) telling what the JVM and `main` received.

#include "RealRuntime.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using realruntime::codePoints;
using realruntime::Image;
using realruntime::JvmRun;
using realruntime::Road;
using testing::HasSubstr;

enum class Kind { Console, Windowless };

const char* kindName(Kind kind) {
    return kind == Kind::Console ? "Console" : "Windowless";
}

std::wstring launcherOf(Kind kind) {
    return kind == Kind::Console ? realruntime::consoleLauncher : realruntime::windowlessLauncher;
}

typedef std::tuple<Kind, Road> KindAndRoad;

// GoogleTest builds the test's name from this, so the result must be unique for each pair and hold
// no spaces or punctuation.
std::string kindAndRoadName(const testing::TestParamInfo<KindAndRoad>& info) {
    return std::string(kindName(std::get<0>(info.param))) +
           realruntime::roadName(std::get<1>(info.param));
}

// Every test on this fixture runs four times, once for each pairing of a launcher kind with a
// road.
class JvmE2E : public realruntime::RuntimeTest, public testing::WithParamInterface<KindAndRoad> {
protected:
    Kind kind() const { return std::get<0>(GetParam()); }
    Road road() const { return std::get<1>(GetParam()); }
};

// The module column is what the probe prints for its own module. Code from the class path, a main
// jar included, lives in the unnamed module, whose name is null in Java; only the module path case
// has a real name.
TEST_P(JvmE2E, EachKindOfMainStartsTheApplicationOnTheImagesRuntime) {
    const struct {
        const char* name;
        const char* cfg;
        const char* module;
    } cases[] = {
        {"class path and main class", realruntime::classPathCfg, "null"},
        {"main jar", realruntime::mainJarCfg, "null"},
        {"module path and main module", realruntime::moduleCfg, "org.quorvel.probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image(L"Probe", launcherOf(kind()));
        image.writeCfg(c.cfg);
        const JvmRun run = realruntime::run(image, road());
        EXPECT_EQ(0u, run.process.exitCode) << run.process.err;
        EXPECT_EQ("", run.err);
        EXPECT_EQ("org.quorvel.probe.Probe", run.one("main"));
        EXPECT_EQ(c.module, run.one("module"));
        EXPECT_EQ("0", run.one("args"));
        EXPECT_EQ(codePoints(image.launcher), run.one("app-path"));
        EXPECT_EQ(codePoints(image.runtime), run.one("java.home"));
    }
}

// The full 32-bit code, read here on the Windows side.
TEST_P(JvmE2E, ExitCodeOfSystemExitIsTheLaunchersWhole) {
    const Image image(L"Probe", launcherOf(kind()));
    image.writeCfg(realruntime::classPathCfg);
    for (const std::uint32_t code : {0u, 42u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        // Java's System.exit takes a signed int, so the code is handed over as one: 0xFFFFFFFF
        // becomes "exit:-1", and the process must still end with 4294967295.
        const std::wstring action = L"exit:" + std::to_wstring(std::int32_t(code));
        const JvmRun run = realruntime::run(image, road(), {{}, {{L"PROBE_ACTION", action}}});
        EXPECT_EQ(code, run.process.exitCode) << run.process.err;
        // Shows that main ran before the exit. The text after the last dot is compared, so
        // "org.quorvel.probe.Probe" gives "Probe"; with no dot, npos + 1 wraps to 0 and the whole
        // text is taken.
        EXPECT_EQ("Probe", run.one("main").substr(run.one("main").rfind('.') + 1));
    }
}

// An exception out of main: the runtime prints its report and its JLI_Launch returns 1, which the
// launcher reports as any failed launch (the windowless one in its box too); exit code 1.
TEST_P(JvmE2E, ExceptionOutOfMainGivesTheRuntimesReportThenTheLaunchersLine) {
    const Image image(L"Probe", launcherOf(kind()));
    image.writeCfg(realruntime::classPathCfg);
    realruntime::Start start({}, {{L"PROBE_ACTION", L"throw"}});
    start.watchBoxes = true;
    const JvmRun run = realruntime::run(image, road(), start);
    EXPECT_EQ(1u, run.process.exitCode);
    // Only the two ends of the error output are pinned, which leaves the stack trace between them
    // free to change with the probe or the runtime.
    EXPECT_THAT(run.err, testing::StartsWith("Exception in thread \"main\" "
                                             "java.lang.IllegalStateException: probe failure\n"));
    EXPECT_THAT(run.err, testing::EndsWith("\nFailed to launch JVM\n"));
    if (kind() == Kind::Console) {
        EXPECT_EQ(0u, run.boxes.size());
        return;
    }
    // An ASSERT, not an EXPECT, because the next lines index the first box and must not run on an
    // empty list.
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(L"Probe", run.boxes[0].title);
    EXPECT_EQ(L"Failed to launch JVM", run.boxes[0].text);
}

// Input, output and error pass through pipes, and the working directory is the caller's.
TEST_P(JvmE2E, StandardHandlesAndWorkingDirectoryAreTheCallers) {
    const Image image(L"Probe", launcherOf(kind()));
    image.writeCfg(realruntime::classPathCfg);
    const std::wstring cwd = image.root + L"\\work \u00e9";
    // The folder must exist before the start, since Windows cannot create a process in a missing
    // working directory.
    testsupport::makeDirs(cwd);
    realruntime::Start start;
    // The plus sign joins several actions in one PROBE_ACTION: here a line to standard error, then
    // a report of standard input.
    start.env = {{L"PROBE_ACTION", L"stderr:to standard error+stdin"},
                 {L"PROBE_PROPS", L"user.dir"}};
    start.cwd = cwd;
    // The length is given explicitly: 8 bytes of text, 2 of line end and the bytes 01 and ff make
    // 12. The probe reports them as 24 hex digits, so 0d0a must arrive untranslated and ff, which
    // is never valid in UTF-8, unchanged.
    start.input = std::string("line one\r\n\x01\xff", 12);
    const JvmRun run = realruntime::run(image, road(), start);
    EXPECT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("to standard error\n", run.err);
    EXPECT_EQ("6c696e65206f6e650d0a01ff", run.one("stdin"));
    EXPECT_EQ(codePoints(cwd), run.one("prop.user.dir"));
}

// The JVM sees the launcher's environment (on the restart road with the application folder
// appended to PATH, never the restart marker), and a launcher the application starts again runs
// the application once more.
TEST_P(JvmE2E, ApplicationSeesACleanEnvironmentAndCanStartItsLauncherAgain) {
    const Image image(L"Probe", launcherOf(kind()));
    image.writeCfg(realruntime::classPathCfg);
    const JvmRun run = realruntime::run(
        image, road(), {{}, {{L"PROBE_ACTION", L"env:PATH+env:QUORVEL_LAUNCHER_RESTARTED+spawn"}}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    // The same PATH that the start was given for this road, so the expectation below is built from
    // the actual input and not from a fixed text.
    const std::wstring path = realruntime::pathFor(image, road());
    EXPECT_EQ(codePoints(road() == Road::InProcess ? path : path + L";" + image.appDir),
              run.one("env.PATH"));
    EXPECT_EQ("(unset)", run.one("env.QUORVEL_LAUNCHER_RESTARTED"));
    // The child keys describe the application started from inside the first one: it ended with 0,
    // got the single argument "from-child" and saw the same launcher path.
    EXPECT_EQ("0", run.one("child-exit"));
    EXPECT_EQ("1", run.one("child.args"));
    EXPECT_EQ(codePoints(L"from-child"), run.one("child.arg"));
    EXPECT_EQ(codePoints(image.launcher), run.one("child.app-path"));
    EXPECT_EQ("", run.err);
}

// The user's options file comes last: its -Xmx is the heap limit the application reads.
TEST_P(JvmE2E, UsersOptionsFileSetsTheHeapLimit) {
    const Image image(L"Probe", launcherOf(kind()));
    const testsupport::TempDir config(L"cfg", L"quorvel-jvm-appdata-");
    testsupport::makeDirs(config.path() + L"\\Probe");
    // Three different limits make the winner recognisable: 64 MB in the configuration, 96 MB in
    // the image's file, 40 MB in the user's. The JVM takes the last -Xmx it is given, so the order
    // in which the files are read decides.
    testsupport::writeFile(image.root + L"\\probe.jvmoptions", "-Xmx96m\r\n");
    // The comment line and the CRLF line ends are part of the test: neither may reach the JVM as,
    // or within, an option.
    testsupport::writeFile(config.path() + L"\\Probe\\probe.jvmoptions",
                           "# the user's\r\n-Xmx40m\r\n-Dprobe.theme=dark\r\n");
    image.writeCfg(std::string(realruntime::classPathCfg) +
                   "[JavaOptions]\njava-options=-Xmx64m\n"
                   "java-options-file=$ROOTDIR\\probe.jvmoptions\n"
                   "java-options-file=$USERCONFIGDIR\\Probe\\probe.jvmoptions\n");
    const JvmRun run = realruntime::run(
        image, road(), {{}, {{L"APPDATA", config.path()}, {L"PROBE_PROPS", L"probe.theme"}}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints(L"dark"), run.one("prop.probe.theme"));
    const long long maxMemory = std::stoll(run.one("max-memory"));
    // A range, because the JVM may report somewhat less than -Xmx when its collector leaves out a
    // survivor space. Above 32 MB and up to 40 MB (41943040 bytes) fits the user's file, while 64
    // or 96 MB would land well over the upper bound.
    EXPECT_LE(maxMemory, 40ll << 20);
    EXPECT_GT(maxMemory, 32ll << 20);
}

INSTANTIATE_TEST_SUITE_P(, JvmE2E,
                         testing::Combine(testing::Values(Kind::Console, Kind::Windowless),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         kindAndRoadName);

// What `String[] args` holds for an argument the launcher got: the text itself where the process
// code page is UTF-8, else the text through the ANSI code page, '?' for what it lacks (never a
// look-alike).
std::wstring asMainSeesIt(const std::wstring& text, bool utf8) {
    // Empty text has to leave here: both conversion functions fail on a length of 0.
    if (utf8 || text.empty()) {
        return text;
    }
    // The first call only asks for the size. As the length is passed explicitly, n counts no
    // terminating null. Without WC_NO_BEST_FIT_CHARS, Windows could turn the full-width quote
    // U+FF02 into a plain one, and the expectation would hold a look-alike.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), &bytes[0], n,
                        nullptr, nullptr);
    const int m = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
    std::wstring back(m, L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, &back[0], m);
    return back;
}

typedef std::tuple<bool, Road> CodePageAndRoad;

// A fixture of its own, because a GoogleTest fixture has one parameter type and this one varies
// the code page instead of the launcher kind.
class JvmE2EArguments : public realruntime::RuntimeTest,
                        public testing::WithParamInterface<CodePageAndRoad> {};

TEST_P(JvmE2EArguments, MainGetsEachArgumentInTheProcessCodePage) {
    const bool utf8 = std::get<0>(GetParam());
    // Several entries aim at command-line quoting. The folder with a space ends in a backslash,
    // which would escape the closing quote unless doubled. The -D entry must reach main as plain
    // text and not be taken as a JVM option.
    const std::vector<std::wstring> args = {
        L"plain",
        L"with space",
        L"",
        L"say \"hi\"",
        L"C:\\dir with space\\",
        L"back\\\\slashes\\\\\"quote",
        L"trailing\\",
        L"-Dnot.an.option=1",
        L"caf\u00e9 \u00fc\u20ac",       // in code page 1252
        L"\u65e5\u672c \u03a9",          // not in it
        L"\uff02full-width quote\u2215", // look-alikes of " and /
        L"\U0001F600 outside the BMP",
    };
    const Image image(L"Probe", realruntime::codePageLauncher(utf8, false));
    image.writeCfg(realruntime::classPathCfg);
    const JvmRun run = realruntime::run(image, std::get<1>(GetParam()), {args});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    std::vector<std::string> expected;
    for (const std::wstring& arg : args) {
        expected.push_back(codePoints(asMainSeesIt(arg, utf8)));
    }
    // Whole lists are compared, so number and order count too, and a dropped empty argument fails
    // the test.
    EXPECT_EQ(expected, run.all("arg"));
    // Expected without asMainSeesIt on both launchers: the application path must arrive whole even
    // where the arguments go through the ANSI code page.
    EXPECT_EQ(codePoints(image.launcher), run.one("app-path"));
}

// Bool yields false and true, which with two roads makes four runs, named Ansi or Utf8 followed by
// the road.
INSTANTIATE_TEST_SUITE_P(, JvmE2EArguments,
                         testing::Combine(testing::Bool(),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<CodePageAndRoad>& info) {
                             return std::string(std::get<0>(info.param) ? "Utf8" : "Ansi") +
                                    realruntime::roadName(std::get<1>(info.param));
                         });

} // namespace
