// Starts the substitute runtime through AppLauncher and Jvm::launch in a child process: the probe
// program stands in the image root as the launcher would, so the library it loads and the
// environment it changes stay out of this test program.
#include "FakeRuntimeRecord.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

const std::wstring probe = QV_TEST_BINARY_DIR L"\\tests\\qv-launch-probe.exe";
const std::wstring fixtures = QV_TEST_BINARY_DIR L"\\fixtures";
// Leaves out the application directory, so that the tests can see the launch append it.
const std::wstring basePath = L"C:\\windows\\system32;C:\\windows";

// The substitute runtime records narrow bytes, so the wide expectations go through the runtime's
// encoding before they are compared.
std::vector<std::string> ansi(const std::vector<std::wstring>& texts) {
    std::vector<std::string> result;
    for (const std::wstring& text : texts) {
        result.push_back(testsupport::runtimeEncoding(text));
    }
    return result;
}

const std::string cfgText = "[Application]\n"
                            "app.classpath=$APPDIR\\a.jar\n"
                            "app.classpath=$APPDIR\\b.jar\n"
                            "app.mainclass=org.demo.Main\n"
                            "[JavaOptions]\n"
                            "java-options=-Xmx512m\n"
                            "java-options=-Dwho=\xe0\xbc\x80\n"
                            "[ArgOptions]\n"
                            "arguments=$APPDIR\\x\n"
                            "arguments=--fast\n";

// root\Demo.exe (the probe), root\app\Demo.cfg, root\runtime\bin with a substitute jli.dll.
class LaunchImage {
public:
    // The parameter only picks the fixture that jli.dll is copied from; inside the image the
    // folder is called runtime in either case, so the paths below hold for both. A fixture other
    // than the default one gets no qvjlidep.dll.
    explicit LaunchImage(const std::wstring& runtime = L"runtime") {
        testsupport::makeDirs(dir / L"app");
        testsupport::makeDirs(dir / L"runtime\\bin");
        testsupport::copyFileOrThrow(probe, exe());
        testsupport::copyFileOrThrow(fixtures + L"\\" + runtime + L"\\bin\\jli.dll", jli());
        if (runtime == L"runtime") {
            testsupport::copyFileOrThrow(fixtures + L"\\runtime\\bin\\qvjlidep.dll",
                                         dir / L"runtime\\bin\\qvjlidep.dll");
        }
        testsupport::writeFile(dir / L"app\\Demo.cfg", cfgText);
    }

    std::wstring exe() const { return dir / L"Demo.exe"; }
    std::wstring appDir() const { return dir / L"app"; }
    std::wstring jli() const { return dir / L"runtime\\bin\\jli.dll"; }
    std::wstring record() const { return dir / L"record.txt"; }

    // Quotes the program path as the first word of the command line and then each argument, so
    // that blanks and empty arguments survive. The child runs with the image root as its current
    // directory.
    testsupport::ProcessResult run(const std::vector<std::wstring>& args,
                                   const testsupport::EnvChanges& extra = {}) const {
        std::wstring commandLine = testsupport::quoteForCommandLine(exe());
        for (const std::wstring& arg : args) {
            commandLine += L" " + testsupport::quoteForCommandLine(arg);
        }
        // Each setting of the substitute runtime is either given a value or removed, so that one
        // left in the environment of the test program cannot change a result.
        testsupport::EnvChanges env = {
            {L"PATH", basePath},
            {L"QUORVEL_DEBUG", std::nullopt},
            {L"QV_FAKE_JLI_RECORD", record()},
            {L"QV_FAKE_JLI_ENV", L"PATH"},
            {L"QV_FAKE_JLI_RESULT", std::nullopt},
            {L"QV_FAKE_JLI_EXIT", std::nullopt},
            {L"QV_FAKE_JLI_PRINT", std::nullopt},
            {L"QV_FAKE_JLI_SLEEP_MS", std::nullopt},
        };
        // Applied after the defaults and by overwriting them: this is how FailedLaunches turns the
        // removed QV_FAKE_JLI_RESULT into 2.
        for (const auto& change : extra) {
            env[change.first] = change.second;
        }
        return testsupport::runProcess(exe(), commandLine, env, 60000, dir.path());
    }

    // What the launcher passes for the cfg above before the application arguments.
    std::vector<std::wstring> leadingArgs() const {
        // The order is part of the contract: program, class path, the cfg's Java options, the
        // launcher's own -Dquorvel.app-path, which the cfg does not contain, and the main class
        // last. Application arguments follow these seven.
        return {exe(),           L"-classpath",   appDir() + L"\\a.jar;" + appDir() + L"\\b.jar",
                L"-Xmx512m",     L"-Dwho=\u0f00", L"-Dquorvel.app-path=" + exe(),
                L"org.demo.Main"};
    }

private:
    // Initialised before the constructor body runs, which already copies files into it. The record
    // lies in this folder too, so a test has to read it while its image is alive.
    testsupport::TempDir dir{L"launch"};
};

TEST(JvmLaunchTest, RuntimeReceivesTheAssembledLaunch) {
    // An empty command line must bring in the cfg's arguments with $APPDIR expanded. As soon as
    // there are arguments, they replace the cfg's completely and $APPDIR stays as typed; the blank
    // in the first and the empty last one also test the quoting.
    const struct {
        const char* name;
        std::vector<std::wstring> commandLine;
        bool defaults;
    } cases[] = {
        {"defaults of the cfg file", {}, true},
        {"command line replaces them unexpanded", {L"a b", L"$APPDIR", L""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchImage image;
        const testsupport::ProcessResult result = image.run(c.commandLine);
        EXPECT_EQ(0u, result.exitCode) << result.err;
        EXPECT_EQ("", result.err);
        const auto record = fakeruntime::readRecord(image.record());
        // Stops the test here when the record is absent or was cut short, because the checks below
        // dereference it.
        ASSERT_TRUE(record && record->complete) << result.err;

        // With the seven leading arguments, the two cfg defaults give an argc of 9 and the three
        // from the command line give 10.
        std::vector<std::wstring> expected = image.leadingArgs();
        const std::vector<std::wstring> tail =
            c.defaults ? std::vector<std::wstring>{image.appDir() + L"\\x", L"--fast"}
                       : c.commandLine;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(int(expected.size()), record->argc);
        EXPECT_EQ(ansi(expected), record->args);
        EXPECT_TRUE(record->argvTerminated);

        // The parameters of JLI_Launch that must be the same for both cases, keyed by the name the
        // record gives them.
        const std::map<std::string, std::string> constants = {
            {"jargc", "0"},      {"jargv", "null"},   {"appclassc", "0"}, {"appclassv", "null"},
            {"fullversion", ""}, {"dotversion", ""},  {"pname", "java"},  {"lname", "java"},
            {"javaargs", "0"},   {"cpwildcard", "0"}, {"javaw", "0"},     {"ergo", "0"},
        };
        for (const auto& constant : constants) {
            // Text parameters are read through text(), and one without a text becomes "(null)", so
            // that it cannot pass for the empty string expected of the two versions. The others
            // are compared as recorded.
            const bool isText = constant.first.find("version") != std::string::npos ||
                                constant.first == "pname" || constant.first == "lname";
            const auto it = record->values.find(constant.first);
            ASSERT_NE(record->values.end(), it) << constant.first;
            EXPECT_EQ(constant.second,
                      isText ? record->text(constant.first).value_or("(null)") : it->second)
                << constant.first;
        }
        // Set by the bridge before the call: PATH did not list the application directory.
        EXPECT_EQ(testsupport::narrow(basePath + L";" + image.appDir()), record->env.at("PATH"));
        // The dependency lies beside jli.dll in a folder that this PATH does not list, so the
        // launcher must have had that folder searched.
        EXPECT_TRUE(record->depLoaded);
    }
}

// The lines a debug launch writes to stderr in order: log messages (the second line of each
// record, after the level) and the bridge's own lines.
std::vector<std::string> debugEvents(const std::string& err) {
    // regex_match has to cover the whole line, so lines of any other shape are dropped. Both
    // patterns capture the text in group 1, which lets one push_back serve either match.
    const std::regex logMessage("\tTRACE: (.*)");
    const std::regex bridgeLine("JvmLauncherLib\\.cpp:[0-9]+: (.*)");
    std::vector<std::string> events;
    for (const std::string& line : testsupport::splitLines(err)) {
        std::smatch m;
        if (std::regex_match(line, m, logMessage) || std::regex_match(line, m, bridgeLine)) {
            events.push_back(m[1]);
        }
    }
    return events;
}

TEST(JvmLaunchTest, DebugLinesComeInLaunchOrder) {
    const LaunchImage image;
    const testsupport::ProcessResult result = image.run({L"z"}, {{L"QUORVEL_DEBUG", L"true"}});
    ASSERT_EQ(0u, result.exitCode) << result.err;
    std::vector<std::string> events = debugEvents(result.err);
    // Drops whatever was logged before the launch data is sized, so that the indexes below count
    // from the first "Need" line.
    const auto first = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.compare(0, 5, "Need ") == 0;
    });
    ASSERT_NE(events.end(), first) << result.err;
    events.erase(events.begin(), first);
    ASSERT_GE(events.size(), 3u) << result.err;

    // The size is read from the log instead of being fixed here: if the first line needs 800
    // bytes, the second must say the same and the third must report 800 bytes initialized. The
    // match points into events[0], so events must not change while size is in use.
    std::smatch size;
    ASSERT_TRUE(std::regex_match(events[0], size,
                                 std::regex("Need ([0-9]+) bytes for JvmlLauncherData buffer")));
    EXPECT_EQ(events[0], events[1]);
    EXPECT_TRUE(std::regex_match(
        events[2], std::regex("Initialized " + size[1].str() + " bytes at [0-9A-F]{16} address")))
        << events[2];

    std::vector<std::string> expected = {"JVM library: \"" + testsupport::narrow(image.jli()) +
                                             "\"",
                                         "jli lib: [" + testsupport::narrow(image.jli()) + "]"};
    // The trace numbers the arguments from 0 with the program itself, so the "z" of the command
    // line becomes number 7.
    std::vector<std::wstring> args = image.leadingArgs();
    args.push_back(L"z");
    for (std::size_t i = 0; i < args.size(); ++i) {
        expected.push_back("jli arg[" + std::to_string(i) + "]: [" +
                           testsupport::tracedArgument(args[i]) + "]");
    }
    expected.push_back("env var[0]: PATH=[" +
                       testsupport::narrow(basePath + L";" + image.appDir()) + "]");
    // Skips the three buffer lines and takes at most as many as are expected; the minimum keeps
    // the end iterator inside events when the log is too short, and the comparison then shows what
    // is absent. Here 2 library lines, 8 arguments and 1 variable make 11, so events 3 to 13 are
    // compared and event 14 must be the destructor's.
    const std::vector<std::string> rest(
        events.begin() + 3, events.begin() + 3 + std::min(events.size() - 3, expected.size()));
    EXPECT_EQ(expected, rest);
    ASSERT_GT(events.size(), 3 + expected.size());
    EXPECT_TRUE(std::regex_match(events[3 + expected.size()],
                                 std::regex("Jvm\\([0-9A-F]{16}\\)::~Jvm\\(\\)")))
        << events[3 + expected.size()];
}

// Both cases end with exit code 1 but fail at different points: one after the substitute runtime
// was called, the other before. Debug output is switched on to show how far each launch came.
TEST(JvmLaunchTest, FailedLaunches) {
    const struct {
        const char* name;
        std::wstring runtime;
        testsupport::EnvChanges env;
        std::string error; // full text, after the file name and line
        bool called;
    } cases[] = {
        {"JLI_Launch returns 2",
         L"runtime",
         {{L"QV_FAKE_JLI_RESULT", L"2"}},
         "JvmLauncher.cpp(*) at Jvm::launch(): Failed to launch JVM",
         true},
        {"no JLI_Launch",
         L"nojli",
         {},
         "WinDll.cpp(*) at Dll::getFunction(): GetProcAddress(<jli>, JLI_Launch) failed. System "
         "error [127]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchImage image(c.runtime);
        testsupport::EnvChanges env = c.env;
        env[L"QUORVEL_DEBUG"] = L"true";
        const testsupport::ProcessResult result = image.run({}, env);
        EXPECT_EQ(1u, result.exitCode) << result.err;

        std::string error = c.error;
        const std::string jli = testsupport::narrow(image.jli());
        // The path differs for each image because of its temporary folder, so the case holds a
        // placeholder that is filled in here.
        if (error.find("<jli>") != std::string::npos) {
            error.replace(error.find("<jli>"), 5, jli);
        }
        const std::vector<std::string> lines = testsupport::splitLines(result.err);
        ASSERT_FALSE(lines.empty());
        // The trace lines go to stderr as well, so only the last line is the error shown to the
        // user.
        const std::string& last = lines.back();
        // The star stands for a source line number. The text before it, such as
        // "JvmLauncher.cpp(", must open the line, and the text after it must occur somewhere in
        // it.
        const std::size_t star = error.find('*');
        EXPECT_EQ(error.substr(0, star), last.substr(0, star)) << last;
        EXPECT_THAT(last, HasSubstr(error.substr(star + 1)));

        const std::vector<std::string> events = debugEvents(result.err);
        // Logged in both cases, which shows that the launch got as far as the library before it
        // failed.
        EXPECT_NE(events.end(),
                  std::find(events.begin(), events.end(), "JVM library: \"" + jli + "\""));
        // Two independent signs of the call must agree with the case: the bridge's own lines on
        // stderr and the record written by the substitute runtime.
        const bool bridged = result.err.find("JvmLauncherLib.cpp:") != std::string::npos;
        EXPECT_EQ(c.called, bridged) << result.err;
        EXPECT_EQ(c.called, fakeruntime::readRecord(image.record()).has_value());
    }
}

} // namespace
