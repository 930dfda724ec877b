// The Linux launcher end to end: images under a folder with non-ASCII characters and a blank, the
// real private runtime (jlink) running the probe application, and the substitute libjli.so for
// what a real JVM cannot show.
#include "FakeRuntimeRecord.h"
#include "Matchers.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing::HasSubstr;

const std::string binaryDir = QV_TEST_BINARY_DIR;
const std::string launcher = binaryDir + "/bin/quorvel-launcher";
const std::string fixtures = binaryDir + "/fixtures";
const std::string systemJdk = QV_SYSTEM_JDK;
// Set, every launch runs inside this Debian 11 root (the oldest glibc the release launcher is
// built for, and no /proc), on a runtime made by the root's own OpenJDK 17. Its JDK stands at the
// same path as this machine's.
const char* const baselineRoot = std::getenv("QV_E2E_BASELINE_ROOT");
const std::string realRuntime = fixtures + (baselineRoot != nullptr ? "/baseline-jre" : "/jre");
// Built for another architecture, the tests and the launcher run under qemu-user.
constexpr bool emulated = QV_E2E_EMULATED;

// The program and arguments that run `program` where the tests run it.
std::pair<std::string, std::vector<std::string>> whereTestsRun(const std::string& program,
                                                               std::vector<std::string> args) {
    if (baselineRoot == nullptr) {
        return {program, std::move(args)};
    }
    std::vector<std::string> inRoot = {baselineRoot, testsupport::envValue("TMPDIR", "/tmp"),
                                       binaryDir, "--", program};
    inRoot.insert(inRoot.end(), args.begin(), args.end());
    return {std::string(QV_TEST_SOURCE_DIR) + "/cmake/bullseye-run", std::move(inRoot)};
}

using testsupport::codePoints;

struct LaunchResult {
    testsupport::ProcessResult process;
    std::vector<std::string> lines; // of standard output

    // The values of "key=value" lines, in order.
    std::vector<std::string> all(const std::string& key) const {
        return testsupport::valuesOf(lines, key);
    }
    std::string one(const std::string& key) const { return testsupport::oneValueOf(lines, key); }
};

// root/bin/<name>, root/lib/app/<name>.cfg and probe.jar, root/lib/runtime a link to a runtime.
class Image {
public:
    explicit Image(const std::string& runtime = realRuntime, const std::string& name = "probe")
        : name(name) {
        testsupport::makeDirs(dir / "bin");
        testsupport::makeDirs(dir / "lib/app");
        testsupport::copyFileOrThrow(launcher, exe());
        testsupport::copyFileOrThrow(fixtures + "/java/probe.jar", dir / "lib/app/probe.jar");
        if (symlink(runtime.c_str(), (dir / "lib/runtime").c_str()) != 0) {
            throw std::runtime_error("cannot link the runtime");
        }
    }

    std::string root() const { return dir.path(); }
    std::string exe() const { return dir / ("bin/" + name); }
    std::string appDir() const { return dir / "lib/app"; }
    std::string cfgPath() const { return appDir() + "/" + name + ".cfg"; }
    void writeCfg(const std::string& text) const { testsupport::writeFile(cfgPath(), text); }

    LaunchResult run(const std::vector<std::string>& args,
                     const testsupport::EnvChanges& extra = {}, const std::string& input = "",
                     const std::optional<std::string>& program = {},
                     const std::string& currentDir = "") const {
        testsupport::EnvChanges env = {
            {"QUORVEL_DEBUG", std::nullopt},     {"LD_LIBRARY_PATH", std::nullopt},
            {"PROBE_ACTION", std::nullopt},      {"PROBE_PROPS", std::nullopt},
            {"JAVA_TOOL_OPTIONS", std::nullopt}, {"QUORVEL_LAUNCHER_JLI_START", std::nullopt},
        };
        for (const auto& change : extra) {
            env[change.first] = change.second;
        }
        LaunchResult run;
        const auto where = whereTestsRun(program.value_or(exe()), args);
        run.process = testsupport::runBytes(where.first, where.second, env, 120000, currentDir,
                                            std::nullopt, input);
        run.lines = testsupport::splitLines(run.process.out);
        return run;
    }

private:
    testsupport::TempDir dir{"img"};
    std::string name;
};

// The real JVM does not run in a launcher built with AddressSanitizer: the sanitizer build runs
// only the tests on the substitute runtime.
#if defined(QV_SANITIZED)
#define QV_SKIP_WITHOUT_REAL_JVM() GTEST_SKIP() << "no real JVM in the sanitizer build"
#else
#define QV_SKIP_WITHOUT_REAL_JVM()
#endif

const std::string classPathCfg = "[Application]\n"
                                 "app.classpath=$APPDIR/probe.jar\n"
                                 "app.mainclass=org.quorvel.probe.Probe\n";

TEST(LinuxLauncherE2E, EachKindOfMainStartsTheApplication) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        std::string cfg;
        std::string module;
    } cases[] = {
        {"class path and main class", classPathCfg, "null"},
        {"main jar", "[Application]\napp.mainjar=$APPDIR/probe.jar\n", "null"},
        {"module path and main module",
         "[Application]\napp.modulepath=$APPDIR\n"
         "app.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n",
         "org.quorvel.probe"},
        // The JVM keeps only the last of several --module-path options.
        {"the module in the first of two module path folders",
         "[Application]\napp.modulepath=$APPDIR\napp.modulepath=$ROOTDIR/more\n"
         "app.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n",
         "org.quorvel.probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image;
        testsupport::makeDirs(image.root() + "/more");
        image.writeCfg(c.cfg);
        const LaunchResult run = image.run({});
        EXPECT_EQ(0u, run.process.exitCode) << run.process.err;
        EXPECT_EQ("", run.process.err);
        EXPECT_EQ("org.quorvel.probe.Probe", run.one("main"));
        EXPECT_EQ(c.module, run.one("module"));
        EXPECT_EQ("0", run.one("args"));
        EXPECT_EQ(codePoints(image.exe()), run.one("app-path"));
    }
}

TEST(LinuxLauncherE2E, JavaOptionsReachTheApplication) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "[JavaOptions]\n"
                                  "java-options=-Dprobe.greeting=Gr\xC3\xBC\xC3\x9F"
                                  "e $APPDIR\n"
                                  "java-options=-Xmx48m\n");
    const LaunchResult run = image.run({}, {{"PROBE_PROPS", "probe.greeting"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints("Gr\u00fc\u00dfe " + image.appDir()), run.one("prop.probe.greeting"));
    const long long maxMemory = std::stoll(run.one("max-memory"));
    EXPECT_GT(maxMemory, 0);
    EXPECT_LE(maxMemory, 48ll << 20);
}

// The JVM's own view: the user's -Xmx, the last of three, is the heap limit.
TEST(LinuxLauncherE2E, OptionsFilesFollowTheConfigurationsOptionsAndTheUsersComesLast) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    const testsupport::TempDir config("config");
    image.writeCfg(classPathCfg + "[JavaOptions]\n"
                                  "java-options=-Xmx32m\n"
                                  "java-options-file=$ROOTDIR/probe.jvmoptions\n"
                                  "java-options-file=$USERCONFIGDIR/probe/probe.jvmoptions\n");
    testsupport::writeFile(image.root() + "/probe.jvmoptions",
                           "# the administrator's\n-Xmx64m\n-Dprobe.who=admin\n");
    testsupport::makeDirs(config / "probe");
    testsupport::writeFile(config / "probe/probe.jvmoptions",
                           "\xEF\xBB\xBF-Xmx96m\n\t-Dprobe.greeting=Gr\xC3\xBC\xC3\x9F"
                           "e two  words \n");
    const LaunchResult run = image.run(
        {}, {{"XDG_CONFIG_HOME", config.path()}, {"PROBE_PROPS", "probe.who,probe.greeting"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints("admin"), run.one("prop.probe.who"));
    EXPECT_EQ(codePoints("Gr\u00fc\u00dfe two  words"), run.one("prop.probe.greeting"));
    const long long maxMemory = std::stoll(run.one("max-memory"));
    EXPECT_GT(maxMemory, 64ll << 20);
    EXPECT_LE(maxMemory, 96ll << 20);
    EXPECT_EQ(codePoints(image.exe()), run.one("app-path"));

    testsupport::writeFile(config / "probe/probe.jvmoptions", "-Xmx96m\n-Dquorvel.app-path=/x\n");
    const LaunchResult refused = image.run({}, {{"XDG_CONFIG_HOME", config.path()}});
    EXPECT_EQ(1u, refused.process.exitCode);
    EXPECT_EQ("Error in JVM options file \"" + config / "probe/probe.jvmoptions" +
                  "\" at line 2: \"-Dquorvel.app-path=/x\" cannot be given in an options file\n",
              refused.process.err);
    EXPECT_EQ("", refused.process.out);
}

// The command that runs the program after it as this user and group, without other groups, as
// root can. setpriv needs /proc, which the Debian 11 root lacks; chroot's --userspec does not.
std::vector<std::string> asUser(uid_t uid) {
    const std::string id = std::to_string(uid);
    if (baselineRoot != nullptr) {
        return {"/usr/sbin/chroot", "--userspec=" + id + ":" + id, "--groups=", "/"};
    }
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// A file others can write would let them give this user's JVM their own classes
// (-Xbootclasspath/a:, -javaagent:), so only one that nobody but its owner can write, owned by the
// user or root, is read. The user runs as 2000, as root can make them.
TEST(LinuxLauncherE2E, OptionsFileOthersCanChangeIsRefused) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (geteuid() != 0) {
        GTEST_SKIP() << "files of other users and a start as another user need root";
    }
    const uid_t user = 2000;
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool refused;
    } cases[] = {
        {"the user's own", user, 0644, false},
        {"the user's own, read-only", user, 0400, false},
        {"root's, readable by all", 0, 0644, false},
        {"the user's own, its group may write it", user, 0664, true},
        {"the user's own, everyone may write it", user, 0666, true},
        {"root's, everyone may write it", 0, 0666, true},
        {"another user's, readable by all", 2001, 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image;
        ASSERT_EQ(0, chmod(image.root().c_str(), 0755));
        image.writeCfg(classPathCfg +
                       "[JavaOptions]\njava-options-file=$ROOTDIR/probe.jvmoptions\n");
        const std::string file = image.root() + "/probe.jvmoptions";
        testsupport::writeFile(file, "-Dprobe.who=" + std::string(c.name) + "\n");
        ASSERT_EQ(0, chown(file.c_str(), c.owner, c.owner));
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        std::vector<std::string> args = asUser(user);
        const std::string program = args.front();
        args.erase(args.begin());
        args.push_back(image.exe());
        const LaunchResult started = image.run(args, {{"PROBE_PROPS", "probe.who"}}, "", program);
        if (c.refused) {
            EXPECT_EQ(1u, started.process.exitCode);
            EXPECT_EQ("Error in JVM options file \"" + file + "\": other users can change it\n",
                      started.process.err);
            EXPECT_EQ("", started.process.out);
        } else {
            EXPECT_EQ(0u, started.process.exitCode) << started.process.err;
            EXPECT_EQ(codePoints(c.name), started.one("prop.probe.who"));
        }
    }
}

// The private runtime's class-data sharing archive, made from the classes it holds, is mapped at
// start: -Xshare:on fails the start otherwise.
TEST(LinuxLauncherE2E, RuntimeStartsFromItsClassDataArchive) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "[JavaOptions]\njava-options=-Xshare:on\n");
    const LaunchResult run = image.run({}, {{"PROBE_PROPS", "java.vm.info"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("", run.process.err);
    EXPECT_EQ(codePoints("mixed mode, sharing"), run.one("prop.java.vm.info"));
}

// The same texts as default arguments and on the command line arrive as the same Java strings;
// command-line arguments replace the defaults.
TEST(LinuxLauncherE2E, ArgumentsArriveAsTheSameJavaStrings) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const std::vector<std::string> texts = {"\u00e4\u0436 \u65e5\u672c", "",        "a  b",
                                            "\"quoted\" 'single'",       "$APPDIR", "-Dnot=option"};
    std::string cfg = classPathCfg + "[ArgOptions]\n";
    for (const std::string& text : texts) {
        cfg += "arguments=" + text + "\n";
    }
    const Image image;
    image.writeCfg(cfg);

    std::vector<std::string> expectedDefaults;
    for (const std::string& text : texts) {
        expectedDefaults.push_back(codePoints(text == "$APPDIR" ? image.appDir() : text));
    }
    const LaunchResult defaults = image.run({});
    ASSERT_EQ(0u, defaults.process.exitCode) << defaults.process.err;
    EXPECT_EQ(expectedDefaults, defaults.all("arg"));

    std::vector<std::string> commandLine;
    std::vector<std::string> expected;
    for (const std::string& text : texts) {
        commandLine.push_back(text);
        expected.push_back(codePoints(text));
    }
    commandLine.push_back("line\nbreak");
    expected.push_back(codePoints("line\nbreak"));
    const LaunchResult given = image.run(commandLine);
    ASSERT_EQ(0u, given.process.exitCode) << given.process.err;
    EXPECT_EQ(std::to_string(expected.size()), given.one("args"));
    EXPECT_EQ(expected, given.all("arg"));
}

TEST(LinuxLauncherE2E, ExitCodesAndStreamsAreTheApplications) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg);
    const struct {
        const char* action;
        std::uint32_t exitCode;
    } cases[] = {{"exit:0", 0}, {"exit:3", 3}, {"exit:255", 255}, {"exit:259", 3}, {"throw", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const LaunchResult run = image.run({"x"}, {{"PROBE_ACTION", c.action}});
        EXPECT_EQ(c.exitCode, run.process.exitCode) << run.process.err;
        // Written before the exit: nothing is lost.
        EXPECT_EQ("1", run.one("args"));
        if (std::string(c.action) == "throw") {
            EXPECT_THAT(run.process.err,
                        HasSubstr("java.lang.IllegalStateException: probe failure"));
        } else {
            EXPECT_EQ("", run.process.err);
        }
    }
    const std::string input("line one\nzwei \xC3\xA4\n\x01\xFF", 19);
    const LaunchResult echo = image.run({}, {{"PROBE_ACTION", "stdin"}}, input);
    EXPECT_EQ(0u, echo.process.exitCode) << echo.process.err;
    std::string hex;
    for (const char b : input) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
        hex += two;
    }
    EXPECT_EQ(hex, echo.one("stdin"));
}

// The JVM runs in the launcher's own process, so a signal to the launcher is the JVM's: the ones
// that end a JVM run the application's shutdown hooks, and the exit status is the JVM's, 128 +
// the signal. A shell ignores SIGINT in what it starts in the background: env gives it back.
TEST(LinuxLauncherE2E, SignalsToTheLauncherEndTheApplicationAsTheJvmEndsIt) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg);
    const testsupport::TempDir dir("signal");
    const std::string script =
        "env --default-signal=INT \"$0\" >\"$1\" 2>&1 & pid=$!; i=0; "
        "until grep -qx waiting \"$1\" || [ $i -ge 1200 ]; do sleep 0.05; i=$((i + 1)); done; "
        "kill -$2 $pid; wait $pid; echo status=$?; cat \"$1\"";
    const struct {
        const char* signal;
        const char* status;
        const char* hooks;
    } cases[] = {
        {"TERM", "143", "1"}, {"INT", "130", "1"}, {"HUP", "129", "1"}, {"KILL", "137", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const LaunchResult run =
            image.run({"-c", script, image.exe(), dir / (std::string(c.signal) + ".out"), c.signal},
                      {{"PROBE_ACTION", "hook+wait"}}, "", "/bin/sh");
        EXPECT_EQ(0u, run.process.exitCode) << run.process.err;
        EXPECT_THAT(run.lines, testing::Contains("waiting")) << run.process.out;
        EXPECT_EQ(c.status, run.one("status")) << run.process.out;
        EXPECT_EQ(c.hooks, std::to_string(run.all("hook").size())) << run.process.out;
    }
}

// The launcher's path is its real path: a link elsewhere finds the image.
TEST(LinuxLauncherE2E, SymbolicLinkToTheLauncherFindsItsImage) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg);
    const testsupport::TempDir elsewhere("link");
    const std::string link = elsewhere / "hello";
    ASSERT_EQ(0, symlink(image.exe().c_str(), link.c_str()));
    const LaunchResult run = image.run({"via link"}, {}, "", link);
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints(image.exe()), run.one("app-path"));
    EXPECT_EQ(codePoints("via link"), run.one("arg"));
}

TEST(LinuxLauncherE2E, AppRuntimeNamesAnotherRuntime) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "app.runtime=" + systemJdk + "\n");
    const LaunchResult run = image.run({});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints(systemJdk), run.one("java.home"));
}

// A relative app.runtime is a folder of the image, wherever the launcher is started from.
TEST(LinuxLauncherE2E, RelativeAppRuntimeIsTakenFromTheImageRoot) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "app.runtime=lib/runtime\n");
    const testsupport::TempDir elsewhere("cwd");
    const LaunchResult run = image.run({}, {}, "", std::nullopt, elsewhere.path());
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ("org.quorvel.probe.Probe", run.one("main"));
}

// With LD_LIBRARY_PATH naming another runtime's libjvm.so folder, JLI_Launch executes the
// launcher again with the JVM's argument list: the application gets its arguments once, its
// options once.
TEST(LinuxLauncherE2E, RuntimesOwnReexecutionHandsItsArgumentsOnUnchanged) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "[JavaOptions]\njava-options=-Dprobe.once=1\n");
    const LaunchResult run =
        image.run({"a b", "", "\xC3\xA4"}, {{"LD_LIBRARY_PATH", systemJdk + "/lib/server"},
                                            {"PROBE_PROPS", "probe.once"},
                                            {"QUORVEL_DEBUG", "true"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_THAT(
        run.process.err,
        HasSubstr("Started again by the runtime: its arguments go to JLI_Launch unchanged"));
    EXPECT_EQ((std::vector<std::string>{codePoints("a b"), "", codePoints("\u00e4")}),
              run.all("arg"));
    EXPECT_EQ(codePoints("1"), run.one("prop.probe.once"));
    EXPECT_EQ(codePoints(image.exe()), run.one("app-path"));
}

// The application inherits the marker of the runtime's start, but a process it starts has another
// process id: the launcher it runs through quorvel.app-path starts as any launcher does.
TEST(LinuxLauncherE2E, LauncherStartedByTheApplicationIsAnOrdinaryStart) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const Image image;
    image.writeCfg(classPathCfg + "[ArgOptions]\narguments=default\n");
    const LaunchResult run = image.run({"parent"}, {{"PROBE_ACTION", "spawn"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.err;
    EXPECT_EQ(codePoints("parent"), run.one("arg"));
    EXPECT_EQ("1", run.one("child.args"));
    EXPECT_EQ(codePoints("from-child"), run.one("child.arg"));
    EXPECT_EQ("0", run.one("child-exit"));
}

TEST(LinuxLauncherE2E, FailuresPrintOneLineAndExitWithOne) {
    const struct {
        const char* name;
        std::optional<std::string> cfg; // nullopt: no configuration
        std::string runtime;
        std::string line; // {cfg} and {root} stand for the image's paths
    } cases[] = {
        {"missing configuration", std::nullopt, realRuntime,
         "Error opening \"{cfg}\" file: No such file or directory"},
        {"missing runtime", classPathCfg, fixtures + "/none",
         "Failed to find JVM in \"{root}/lib/runtime\" directory."},
        {"section head without ]", "[Application\n", realRuntime,
         "Error parsing [{cfg}] file at 1: Missing ']' character"},
        {"library without JLI_Launch", classPathCfg, fixtures + "/nojli",
         "dlsym({root}/lib/runtime/lib/libjli.so, JLI_Launch) failed. "
         "{root}/lib/runtime/lib/libjli.so: undefined symbol: JLI_Launch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image(c.runtime);
        if (c.cfg) {
            image.writeCfg(*c.cfg);
        }
        std::string line = c.line;
        for (const auto& macro : {std::make_pair(std::string("{cfg}"), image.cfgPath()),
                                  std::make_pair(std::string("{root}"), image.root())}) {
            for (std::size_t at; (at = line.find(macro.first)) != std::string::npos;) {
                line.replace(at, macro.first.size(), macro.second);
            }
        }
        const LaunchResult run = image.run({});
        EXPECT_EQ(1u, run.process.exitCode);
        EXPECT_EQ(line + "\n", run.process.err);
        EXPECT_EQ("", run.process.out);
    }
}

TEST(LinuxLauncherE2E, LibraryThatFailsToLoadIsReported) {
    const testsupport::TempDir runtime("rt");
    testsupport::makeDirs(runtime / "lib");
    testsupport::writeFile(runtime / "lib/libjli.so", "not a library");
    const Image image(runtime.path());
    image.writeCfg(classPathCfg);
    const LaunchResult run = image.run({});
    EXPECT_EQ(1u, run.process.exitCode);
    const std::string lib = image.root() + "/lib/runtime/lib/libjli.so";
    EXPECT_THAT(run.process.err, testsupport::FullyMatches("dlopen\\(" + std::string("[^\\n]*") +
                                                           "libjli\\.so\\) failed\\. [^\\n]*\\n"));
    EXPECT_THAT(run.process.err, HasSubstr("dlopen(" + lib + ") failed. " + lib + ": "));
}

class SubstituteImage : public Image {
public:
    explicit SubstituteImage(const std::string& name = "probe")
        : Image(fixtures + "/runtime", name) {}

    std::optional<fakeruntime::Record>
    launch(const std::vector<std::string>& args, testsupport::EnvChanges env = {},
           const std::optional<std::string>& program = {}) const {
        env["QV_FAKE_JLI_RECORD"] = record.path() + "/record.txt";
        env["QV_FAKE_JLI_ENV"] = "QUORVEL_LAUNCHER_JLI_START";
        last = run(args, env, "", program);
        return fakeruntime::readRecord(record.path() + "/record.txt");
    }

    mutable LaunchResult last;

private:
    testsupport::TempDir record{"rec"};
};

// Bytes that are not UTF-8 pass from the command line to JLI_Launch as they came.
TEST(LinuxLauncherE2E, ArgumentsReachJliLaunchByteForByte) {
    const SubstituteImage image;
    image.writeCfg(classPathCfg + "[JavaOptions]\njava-options=-Xmx1g\n");
    const std::vector<std::string> args = {"\xFF\xFE", "a\x80z", "\xC3",      "\xED\xA0\x80", "",
                                           " ",        "\"",     "new\nline", "\xE6\x97\xA5"};
    const auto record = image.launch(args);
    ASSERT_TRUE(record && record->complete) << image.last.process.err;
    EXPECT_EQ(0u, image.last.process.exitCode);
    std::vector<std::string> expected = {image.exe(),
                                         "-classpath",
                                         image.appDir() + "/probe.jar",
                                         "-Xmx1g",
                                         "-Dquorvel.app-path=" + image.exe(),
                                         "org.quorvel.probe.Probe"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(expected, record->args);
    EXPECT_TRUE(record->argvTerminated);
    EXPECT_EQ("java", record->text("pname").value_or(""));
    // The marker of this start names the launcher's process and real path and the library.
    const std::string marker = record->env.at("QUORVEL_LAUNCHER_JLI_START").value_or("(unset)");
    const std::string exe = image.exe();
    EXPECT_EQ(std::to_string(record->pid) + ":" + std::to_string(image.exe().size()) + ":" + exe +
                  ":" + image.root() + "/lib/runtime/lib/libjli.so",
              marker);
}

// A marker that names another process is an ordinary start, and gives way to this start's own.
TEST(LinuxLauncherE2E, MarkerOfAnotherProcessIsIgnored) {
    const SubstituteImage image;
    image.writeCfg(classPathCfg + "[ArgOptions]\narguments=default\n");
    const std::string exe = image.exe();
    const std::string foreign =
        "1:" + std::to_string(exe.size()) + ":" + exe + ":/elsewhere/lib/libjli.so";
    const auto record = image.launch({}, {{"QUORVEL_LAUNCHER_JLI_START", foreign}});
    ASSERT_TRUE(record && record->complete) << image.last.process.err;
    EXPECT_EQ("default", record->args.back());
    EXPECT_EQ(
        image.root() + "/lib/runtime/lib/libjli.so",
        record->env.at("QUORVEL_LAUNCHER_JLI_START")
            .value_or("")
            .substr(record->env.at("QUORVEL_LAUNCHER_JLI_START").value_or("").rfind(':') + 1));
}

// A runtime that exits ends the launcher with its code; one whose JLI_Launch returns non-zero is
// a failed launch.
TEST(LinuxLauncherE2E, RuntimeExitAndFailedLaunch) {
    const SubstituteImage image;
    image.writeCfg(classPathCfg);
    ASSERT_TRUE(image.launch({}, {{"QV_FAKE_JLI_EXIT", "7"}}));
    EXPECT_EQ(7u, image.last.process.exitCode);
    EXPECT_EQ("", image.last.process.err);
    ASSERT_TRUE(image.launch({}, {{"QV_FAKE_JLI_RESULT", "2"}}));
    EXPECT_EQ(1u, image.last.process.exitCode);
    EXPECT_EQ("Failed to launch JVM\n", image.last.process.err);
    ASSERT_TRUE(image.launch({}));
    EXPECT_EQ(0u, image.last.process.exitCode);
}

TEST(LinuxLauncherE2E, DebugTraceGoesToStandardError) {
    const SubstituteImage image;
    image.writeCfg(classPathCfg);
    const auto record = image.launch({"x"}, {{"QUORVEL_DEBUG", "true"}});
    ASSERT_TRUE(record && record->complete) << image.last.process.err;
    const std::vector<std::string> lines = testsupport::splitLines(image.last.process.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(),
                testsupport::FullyMatches("\\[TRACE\\] app\\.cpp:[0-9]+: Entering app::launch"));
    EXPECT_THAT(image.last.process.err, HasSubstr("JvmLauncherLib.cpp:"));
    EXPECT_THAT(image.last.process.err, HasSubstr(": jli arg[0]: [" + image.exe() + "]\n"));
    EXPECT_THAT(lines.back(), testsupport::FullyMatches(
                                  "\\[TRACE\\] app\\.cpp:0: Exiting app::launch \\(entered at "
                                  "app\\.cpp:[0-9]+\\)"));
}

// The JVM arguments the launcher read from a configuration and its own path.
std::vector<std::string> expectedStart(const std::string& exe, const std::string& appDir,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> expected = {exe, "-classpath", appDir + "/probe.jar",
                                         "-Dquorvel.app-path=" + exe, "org.quorvel.probe.Probe"};
    expected.insert(expected.end(), args.begin(), args.end());
    return expected;
}

const std::string decoyCfg = "[Application]\n"
                             "app.classpath=$APPDIR/probe.jar\n"
                             "app.mainclass=decoy.Main\n";

// The dynamic loader this program was started by, the launcher's too: its PT_INTERP.
std::string programInterpreter() {
    std::string interpreter;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<std::string*>(out) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                }
            }
            return 1; // the program comes first
        },
        &interpreter);
    return interpreter;
}

// Run as "ld-linux-x86-64.so.2 bin/probe", the kernel's executable is the loader: the launcher
// still finds its own image, not a configuration named after the loader.
TEST(LinuxLauncherE2E, StartedThroughTheDynamicLoaderFindsItsOwnImage) {
    if (emulated) {
        GTEST_SKIP() << "qemu-user hands a loader it starts as the program no AT_EXECFN";
    }
    const std::string loader = programInterpreter();
    ASSERT_NE("", loader);
    const SubstituteImage image;
    image.writeCfg(classPathCfg);
    testsupport::writeFile(image.appDir() + "/" + loader.substr(loader.rfind('/') + 1) + ".cfg",
                           decoyCfg);
    const auto record = image.launch({image.exe(), "a b", "\xFF"}, {}, loader);
    ASSERT_TRUE(record && record->complete) << image.last.process.err;
    EXPECT_EQ(expectedStart(image.exe(), image.appDir(), {"a b", "\xFF"}), record->args);
}

// The kernel marks the link of a running executable whose file was replaced with " (deleted)":
// the launcher stands for its image, not for a file of the marked name.
TEST(LinuxLauncherE2E, ReplacedLauncherStillReadsItsOwnConfiguration) {
    if (baselineRoot != nullptr) {
        GTEST_SKIP() << "a replaced executable is reached through /proc, which the root lacks";
    }
    if (emulated) {
        GTEST_SKIP() << "under qemu-user /proc/self/exe is the path the program was executed by";
    }
    const SubstituteImage image;
    image.writeCfg(classPathCfg);
    testsupport::writeFile(image.appDir() + "/probe (deleted).cfg", decoyCfg);
    const std::string exe = image.exe();
    const auto record =
        image.launch({"-c", "exec 3<\"$1\" && rm \"$1\" && cp \"$2\" \"$1\" && exec /dev/fd/3 x",
                      "sh", exe, launcher},
                     {}, "/bin/sh");
    ASSERT_TRUE(record && record->complete) << image.last.process.err;
    EXPECT_EQ(expectedStart(exe, image.appDir(), {"x"}), record->args);

    // A launcher whose own name ends so is still itself.
    const SubstituteImage named("probe (deleted)");
    named.writeCfg(classPathCfg);
    const auto own = named.launch({"y"});
    ASSERT_TRUE(own && own->complete) << named.last.process.err;
    EXPECT_EQ(expectedStart(named.exe(), named.appDir(), {"y"}), own->args);
}

// The application's class-data archive, with the JVM's own report of where it took each class
// from: -Xlog:class+load says "shared objects file" for a class of the archive, as it does for the
// runtime's own classes from the runtime's archive, so the probe's main class tells. JDK 17 takes
// no class of the application from the archive when its jar's path holds a character that a file
// URI escapes, as every image of these tests does; {plain} stands for a folder without.
const std::string moduleCfg = "[Application]\n"
                              "app.modulepath=$APPDIR\n"
                              "app.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n";
const std::string plainClassPathCfg = "[Application]\n"
                                      "app.classpath={plain}/probe.jar\n"
                                      "app.mainclass=org.quorvel.probe.Probe\n";
const std::string plainModuleCfg = "[Application]\n"
                                   "app.modulepath={plain}\n"
                                   "app.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n";
const std::string archiveOfTheImage = "$ROOTDIR/cache/archive/probe.jsa";
const std::string fromTheArchive = "source: shared objects file";

class PlainDir {
public:
    PlainDir() {
        std::string name = testsupport::envValue("TMPDIR", "/tmp") + "/qv-plain-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) {
            throw std::runtime_error("cannot make a folder");
        }
        dir = name;
    }
    ~PlainDir() { testsupport::removeTree(dir); }
    PlainDir(const PlainDir&) = delete;
    PlainDir& operator=(const PlainDir&) = delete;

    const std::string& path() const { return dir; }

private:
    std::string dir;
};

struct ArchiveStart {
    LaunchResult launch;
    bool mapped = false;     // the probe's main class came from the archive
    std::string probeSource; // where the probe's main class came from
};

bool isArchiveName(const std::string& name, const std::string& configuredName) {
    return name.size() == configuredName.size() + 17 &&
           name.compare(0, configuredName.size(), configuredName) == 0 &&
           name[configuredName.size()] == '.' &&
           name.find_first_not_of("0123456789abcdef", configuredName.size() + 1) ==
               std::string::npos;
}

// The archives made for the configured path, its folder read as it is.
std::vector<std::string> archivesOf(const std::string& configured) {
    std::vector<std::string> found;
    const std::string folder = configured.substr(0, configured.rfind('/'));
    const std::string name = configured.substr(configured.rfind('/') + 1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (isArchiveName(entry.path().filename().string(), name)) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Until the processes that make archives beside `configured` are done: none holds a job.
void waitForMaking(const std::string& configured) {
    const std::string folder = configured.substr(0, configured.rfind('/'));
    for (int waited = 0; waited < 600; ++waited) {
        bool busy = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            busy |= name.size() > 4 && (name.compare(name.size() - 4, 4, ".job") == 0 ||
                                        name.compare(name.size() - 5, 5, ".lock") == 0);
        }
        if (!busy) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the archive beside " << configured << " was not made within 60 s";
}

class ArchiveImage : public Image {
public:
    explicit ArchiveImage(const std::string& application = plainClassPathCfg,
                          const std::string& archive = archiveOfTheImage,
                          const std::string& runtime = realRuntime, const std::string& more = "")
        : Image(runtime), application(application), archive(archive), more(more) {
        testsupport::copyFileOrThrow(appDir() + "/probe.jar", plain.path() + "/probe.jar");
        useArchive(true);
    }

    std::string configuredPath() const { return root() + "/cache/archive/probe.jsa"; }
    // The one archive made for it so far, or empty.
    std::string archivePath() const {
        const std::vector<std::string> found = archivesOf(configuredPath());
        return found.size() == 1 ? found.front() : std::string();
    }
    std::string jar() const {
        return inPlainFolder() ? plain.path() + "/probe.jar" : appDir() + "/probe.jar";
    }

    // What a start must print: the same configuration without the archive.
    std::string reference(const testsupport::EnvChanges& env = {}) const {
        useArchive(false);
        const LaunchResult plainStart = run({"x"}, env);
        useArchive(true);
        EXPECT_EQ(0u, plainStart.process.exitCode) << plainStart.process.err;
        return plainStart.process.out;
    }

    // In the image's folder, where a crashing JVM leaves its report; `through` is a command
    // that runs the launcher given after it.
    ArchiveStart start(const testsupport::EnvChanges& env = {}, const std::string& currentDir = "",
                       std::vector<std::string> through = {}) const {
        std::remove(log().c_str());
        std::optional<std::string> program;
        if (!through.empty()) {
            program = through.front();
            through.erase(through.begin());
            through.push_back(exe());
        }
        through.push_back("x");
        ArchiveStart start{run(through, env, "", program, currentDir.empty() ? root() : currentDir),
                           false, ""};
        const std::string probe = " org.quorvel.probe.Probe ";
        for (const std::string& line : testsupport::splitLines(readBytes(log()))) {
            const std::size_t at = line.find(probe);
            if (at != std::string::npos) {
                start.probeSource = line.substr(at + probe.size());
            }
        }
        start.mapped = start.probeSource == fromTheArchive;
        return start;
    }

    // A start the user cannot tell from one without the archive, but by its time.
    void expectStart(const ArchiveStart& start, const std::string& reference, bool mapped) const {
        EXPECT_EQ(0u, start.launch.process.exitCode) << start.launch.process.err;
        EXPECT_EQ("", start.launch.process.err);
        EXPECT_EQ(reference, start.launch.process.out);
        EXPECT_EQ(mapped, start.mapped) << start.probeSource;
    }

    static std::string readBytes(const std::string& path) {
        return testsupport::readFile(path).value_or("");
    }

    // The log without rotation, which would make starts at once trip over each other's log.
    void useArchive(bool on) const {
        std::string cfg = application;
        const std::size_t at = cfg.find("{plain}");
        if (at != std::string::npos) {
            cfg.replace(at, 7, plain.path());
        }
        writeCfg(cfg + (on ? "app.class-data-archive=" + archive + "\n" : "") +
                 "[JavaOptions]\njava-options=-Xlog:class+load:file=" + log() + "::filecount=0\n" +
                 more);
    }

private:
    std::string log() const { return root() + "/class-load.log"; }
    bool inPlainFolder() const { return application.find("{plain}") != std::string::npos; }

    PlainDir plain;
    std::string application, archive, more;
};

// A new file of the same bytes and a new time, as an update of the application leaves it.
void writeAnew(const std::string& path) {
    const std::string next = path + ".next";
    testsupport::writeFile(next, ArchiveImage::readBytes(path));
    ASSERT_EQ(0, std::rename(next.c_str(), path.c_str()));
}

timespec modified(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim : timespec{};
}

void setModified(const std::string& path, const timespec& time) {
    const timespec times[2] = {time, time};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Rewritten in place by `change`, with the size and the time it had.
void rewriteKeepingSizeAndTime(const std::string& path,
                               const std::function<void(std::string&)>& change) {
    const timespec time = modified(path);
    std::string bytes = ArchiveImage::readBytes(path);
    change(bytes);
    testsupport::writeFile(path, bytes);
    setModified(path, time);
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path().string());
    }
    return files;
}

// What the launcher keeps beside the archive.
std::vector<std::string> besideTheArchive(const ArchiveImage& image) {
    std::vector<std::string> files;
    const std::string archive = image.archivePath();
    for (const std::string& file : filesIn(archive.substr(0, archive.rfind('/')))) {
        if (file != archive && file.compare(0, archive.size(), archive) == 0) {
            files.push_back(file);
        }
    }
    EXPECT_FALSE(files.empty());
    return files;
}

TEST(LinuxLauncherE2E, ArchiveIsMadeByTheFirstStartAndMappedByTheNext) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        std::string application;
        std::string archive;
        testsupport::EnvChanges env;
        std::string made; // below the image root
        bool probeMapped;
    } cases[] = {
        {"class path", plainClassPathCfg, archiveOfTheImage, {}, "/cache/archive/probe.jsa", true},
        {"module path", plainModuleCfg, archiveOfTheImage, {}, "/cache/archive/probe.jsa", true},
        {"class path of the image, whose classes stay outside",
         classPathCfg,
         archiveOfTheImage,
         {},
         "/cache/archive/probe.jsa",
         false},
        {"the user's cache folder from XDG_CACHE_HOME",
         plainClassPathCfg,
         "$USERCACHEDIR/quorvel-probe/probe.jsa",
         {{"XDG_CACHE_HOME", "{root}/xdg"}, {"HOME", "{root}/home"}},
         "/xdg/quorvel-probe/probe.jsa",
         true},
        {"the user's cache folder in HOME",
         plainClassPathCfg,
         "$USERCACHEDIR/quorvel-probe/probe.jsa",
         {{"XDG_CACHE_HOME", std::nullopt}, {"HOME", "{root}/home"}},
         "/home/.cache/quorvel-probe/probe.jsa",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image(c.application, c.archive);
        testsupport::EnvChanges env;
        for (const auto& change : c.env) {
            env[change.first] = change.second;
            if (change.second && change.second->compare(0, 6, "{root}") == 0) {
                env[change.first] = image.root() + change.second->substr(6);
            }
        }
        const std::string configured = image.root() + c.made;
        const std::string reference = image.reference(env);
        image.expectStart(image.start(env), reference, false);
        waitForMaking(configured);
        const std::vector<std::string> archives = archivesOf(configured);
        ASSERT_EQ(1u, archives.size());
        const std::string made = archives.front();
        const std::string archive = ArchiveImage::readBytes(made);
        EXPECT_GT(archive.size(), 100000u);
        image.expectStart(image.start(env), reference, c.probeMapped);
        // A current archive is only read.
        const timespec time = modified(made);
        image.expectStart(image.start(env), reference, c.probeMapped);
        EXPECT_TRUE(time == modified(made));
        EXPECT_EQ(archive, ArchiveImage::readBytes(made));
    }
}

TEST(LinuxLauncherE2E, ArchiveIsMadeAgainAfterTheRuntimeOrAJarChanges) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        std::string application;
        std::function<void(const ArchiveImage&)> change;
    } cases[] = {
        {"class path jar written anew", plainClassPathCfg,
         [](const ArchiveImage& image) { writeAnew(image.jar()); }},
        {"class path jar given an earlier time", plainClassPathCfg,
         [](const ArchiveImage& image) {
             setModified(image.jar(), {modified(image.jar()).tv_sec - 100, 0});
         }},
        {"module jar written anew", plainModuleCfg,
         [](const ArchiveImage& image) { writeAnew(image.jar()); }},
        {"another runtime in the image's place", plainClassPathCfg,
         [](const ArchiveImage& image) {
             const std::string runtime = image.root() + "/lib/runtime";
             ASSERT_EQ(0, unlink(runtime.c_str()));
             ASSERT_EQ(0, symlink(systemJdk.c_str(), runtime.c_str()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image(c.application);
        const std::string before = image.reference();
        image.expectStart(image.start(), before, false);
        waitForMaking(image.configuredPath());
        image.expectStart(image.start(), before, true);
        c.change(image);
        const std::string after = image.reference();
        image.expectStart(image.start(), after, false);
        waitForMaking(image.configuredPath());
        image.expectStart(image.start(), after, true);
    }
}

TEST(LinuxLauncherE2E, FirstStartsAtOnceAllSucceedAndLeaveOneGoodArchive) {
    QV_SKIP_WITHOUT_REAL_JVM();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const ArchiveImage image;
        const std::string reference = image.reference();
        std::vector<LaunchResult> runs(3);
        std::vector<std::thread> starts;
        for (LaunchResult& run : runs) {
            starts.emplace_back([&image, &run] { run = image.run({"x"}); });
        }
        for (std::thread& start : starts) {
            start.join();
        }
        for (const LaunchResult& run : runs) {
            EXPECT_EQ(0u, run.process.exitCode) << run.process.err;
            EXPECT_EQ("", run.process.err);
            EXPECT_EQ(reference, run.process.out);
        }
        waitForMaking(image.configuredPath());
        image.expectStart(image.start(), reference, true);
        EXPECT_EQ(1u, archivesOf(image.configuredPath()).size());
    }
}

TEST(LinuxLauncherE2E, DamagedArchiveIsNeverHandedToTheJvmAndIsMadeAgain) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        std::function<void(const ArchiveImage&)> damage;
    } cases[] = {
        {"archive cut to half its size",
         [](const ArchiveImage& image) {
             const std::string bytes = ArchiveImage::readBytes(image.archivePath());
             testsupport::writeFile(image.archivePath(), bytes.substr(0, bytes.size() / 2));
         }},
        {"archive empty",
         [](const ArchiveImage& image) { testsupport::writeFile(image.archivePath(), ""); }},
        {"archive of garbage, its size and time kept",
         [](const ArchiveImage& image) {
             rewriteKeepingSizeAndTime(image.archivePath(), [](std::string& bytes) {
                 for (std::size_t i = 0; i < bytes.size(); ++i) {
                     bytes[i] = static_cast<char>(i * 7919 % 251);
                 }
             });
         }},
        // The runtime aborts on such an archive.
        {"archive with changed bytes in its middle, its size and time kept",
         [](const ArchiveImage& image) {
             rewriteKeepingSizeAndTime(image.archivePath(), [](std::string& bytes) {
                 for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) {
                     bytes[i] = static_cast<char>(~bytes[i]);
                 }
             });
         }},
        {"archive the runtime made for another start of the application",
         [](const ArchiveImage& image) {
             const std::string jar = image.jar();
             image.writeCfg("[Application]\napp.modulepath=" + jar.substr(0, jar.rfind('/')) +
                            "\napp.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n"
                            "[JavaOptions]\njava-options=-XX:ArchiveClassesAtExit=" +
                            image.archivePath() + "\n");
             const LaunchResult made = image.run({});
             image.useArchive(true);
             ASSERT_EQ(0u, made.process.exitCode) << made.process.err;
         }},
        {"archive gone, the rest of its folder kept",
         [](const ArchiveImage& image) { std::remove(image.archivePath().c_str()); }},
        {"every other file of its folder cut to half its size",
         [](const ArchiveImage& image) {
             for (const std::string& file : besideTheArchive(image)) {
                 const std::string bytes = ArchiveImage::readBytes(file);
                 testsupport::writeFile(file, bytes.substr(0, bytes.size() / 2));
             }
         }},
        {"every other file of its folder garbage",
         [](const ArchiveImage& image) {
             for (const std::string& file : besideTheArchive(image)) {
                 testsupport::writeFile(file,
                                        std::string(ArchiveImage::readBytes(file).size(), '\x5a'));
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image;
        const std::string reference = image.reference();
        image.expectStart(image.start(), reference, false);
        waitForMaking(image.configuredPath());
        image.expectStart(image.start(), reference, true);
        c.damage(image);
        image.expectStart(image.start(), reference, false);
        waitForMaking(image.configuredPath());
        image.expectStart(image.start(), reference, true);
    }
}

TEST(LinuxLauncherE2E, ArchiveThatCannotBeMadeLeavesTheStartAsItWas) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        std::string application;
        std::string archive;
        testsupport::EnvChanges env;
    } cases[] = {
        {"a file where its folder would be", plainClassPathCfg, "$ROOTDIR/blocked/probe.jsa", {}},
        {"a folder where it would be", plainClassPathCfg, "$ROOTDIR/lib/app", {}},
        {"a folder below a device", plainClassPathCfg, "/dev/null/probe.jsa", {}},
        {"no user's cache folder: a relative XDG_CACHE_HOME and no HOME",
         plainClassPathCfg,
         "$USERCACHEDIR/quorvel-probe/probe.jsa",
         {{"XDG_CACHE_HOME", "relative"}, {"HOME", std::nullopt}}},
        {"no user's cache folder: a relative HOME",
         plainClassPathCfg,
         "$USERCACHEDIR/quorvel-probe/probe.jsa",
         {{"XDG_CACHE_HOME", std::nullopt}, {"HOME", "relative"}}},
        // JDK 17 aborts the start that would make it.
        {"a module path whose folder's name a file URI escapes", moduleCfg, archiveOfTheImage, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image(c.application, c.archive);
        testsupport::writeFile(image.root() + "/blocked", "");
        const testsupport::TempDir elsewhere("cwd");
        const std::string reference = image.reference(c.env);
        for (int i = 0; i < 2; ++i) {
            image.expectStart(image.start(c.env, elsewhere.path()), reference, false);
        }
        EXPECT_EQ("", ArchiveImage::readBytes(image.root() + "/blocked"));
        EXPECT_EQ(std::vector<std::string>(), filesIn(elsewhere.path()));
    }
}

// A file system of its own where the archive's folder would be, in a mount namespace of the
// start's own.
TEST(LinuxLauncherE2E, FullOrReadOnlyFileSystemLeavesTheStartAsItWas) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    const struct {
        const char* name;
        std::string options;
    } cases[] = {{"full", "size=64k"}, {"read-only", "ro"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image;
        const std::string cache = image.root() + "/cache";
        testsupport::makeDirs(cache);
        const std::string reference = image.reference();
        // In the Debian 11 root, whose namespace is private already, "/" is no mount point
        // whose propagation could be changed.
        const std::string propagation = baselineRoot != nullptr ? "unchanged" : "private";
        const std::string mount = "mount -t tmpfs -o " + c.options + " tmpfs \"$0\"";
        const std::vector<std::string> mounted = {
            "/usr/bin/unshare", "--mount", "--propagation",           propagation,
            "/bin/sh",          "-c",      mount + " && exec \"$@\"", cache};
        for (int i = 0; i < 2; ++i) {
            image.expectStart(image.start({}, "", mounted), reference, false);
        }
    }
}

const std::string linuxJdk25 = QV_LINUX_JDK25;

// A copy of a runtime without bin/, as jlink's --strip-native-commands leaves it.
class RuntimeWithoutJava {
public:
    explicit RuntimeWithoutJava(const std::string& runtime) {
        for (const char* part : {"lib", "conf", "release"}) {
            std::filesystem::copy(runtime + "/" + part, dir / part,
                                  std::filesystem::copy_options::recursive);
        }
    }
    std::string path() const { return dir.path(); }

private:
    testsupport::TempDir dir{"nojava"};
};

std::string stateOf(const std::string& archive) {
    return ArchiveImage::readBytes(archive + ".state");
}

// JDK 25's AOT cache, and either runtime without its java program: the making run is the
// launcher's own.
TEST(LinuxLauncherE2E, EachRuntimeGetsItsArchiveAlsoWithoutItsJavaProgram) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (baselineRoot != nullptr) {
        GTEST_SKIP() << "the Debian 11 root holds only its own runtime";
    }
    const RuntimeWithoutJava jre(realRuntime);
    std::vector<std::pair<std::string, std::string>> runtimes = {
        {"JDK 17 without bin/java", jre.path()}};
    std::unique_ptr<RuntimeWithoutJava> jdk25;
    if (!linuxJdk25.empty()) {
        jdk25 = std::make_unique<RuntimeWithoutJava>(linuxJdk25);
        runtimes.emplace_back("JDK 25", linuxJdk25);
        runtimes.emplace_back("JDK 25 without bin/java", jdk25->path());
    }
    for (const auto& runtime : runtimes) {
        SCOPED_TRACE(runtime.first);
        const ArchiveImage image(plainClassPathCfg, archiveOfTheImage, runtime.second);
        const std::string reference = image.reference();
        image.expectStart(image.start(), reference, false);
        waitForMaking(image.configuredPath());
        ASSERT_FALSE(image.archivePath().empty());
        EXPECT_THAT(stateOf(image.archivePath()), testing::StartsWith("made in "));
        for (int i = 0; i < 2; ++i) {
            image.expectStart(image.start(), reference, true);
        }
    }
    if (linuxJdk25.empty()) {
        GTEST_SKIP() << "no JDK 25 configured (QV_LINUX_JDK25)";
    }
}

// A file system that fills up while the archive is made: the making run, held on a FIFO it logs
// to until then, cannot write it. Every start, the recording one and those after, prints and
// returns what a start without the property does. All in one mount namespace of its own.
TEST(LinuxLauncherE2E, AFileSystemFullWhileTheArchiveIsMadeChangesNoStart) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (geteuid() != 0 || baselineRoot != nullptr) {
        GTEST_SKIP() << "mounting needs root, and the processes outside the Debian 11 root";
    }
    if (emulated) {
        GTEST_SKIP() << "under qemu-user the kernel's /proc/<pid>/exe of every process is qemu";
    }
    const testsupport::TempDir outside("full");
    const std::string fifo = outside / "log";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const ArchiveImage image(plainClassPathCfg, archiveOfTheImage, realRuntime,
                             "[AppCDSGenerateCacheJavaOptions]\njava-options=-Xlog:cds:file=" +
                                 fifo + "::filecount=0\n");
    const std::string reference = image.reference();
    const std::string cache = image.root() + "/cache";
    testsupport::makeDirs(cache);
    // $0 cache, $1 launcher, $2 FIFO, $3 folder for the starts' output.
    const std::string script = R"sh(
mount -t tmpfs -o size=80m tmpfs "$0" || exit 90
"$1" x >"$3/out1" 2>"$3/err1"; echo $? >"$3/rc1"
makers() { n=0; for p in /proc/[0-9]*; do [ "$(readlink "$p/exe")" = "$1" ] && n=$((n+1)); done; echo $n; }
i=0; while [ "$(makers "$1")" -lt 2 ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
dd if=/dev/zero of="$0/fill" bs=1M 2>/dev/null
cat "$2" >/dev/null &
i=0; while [ "$(makers "$1")" -gt 0 ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
for n in 2 3 4; do "$1" x >"$3/out$n" 2>"$3/err$n"; echo $? >"$3/rc$n"; done
cat "$0"/archive/*.state >"$3/state"
for f in "$0"/archive/*; do case "$f" in *.state | *.lock | *.claim | *.job | *.list) ;; *) echo "$f" >>"$3/made" ;; esac; done
)sh";
    const testsupport::ProcessResult run =
        testsupport::runBytes("/usr/bin/unshare",
                              {"--mount", "--propagation", "private", "/bin/sh", "-c", script,
                               cache, image.exe(), fifo, outside.path()},
                              {{"QUORVEL_DEBUG", std::nullopt}}, 300000);
    ASSERT_EQ(0u, run.exitCode) << run.err;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        const std::string number = std::to_string(n);
        EXPECT_EQ("0\n", ArchiveImage::readBytes(outside / ("rc" + number)));
        EXPECT_EQ(reference, ArchiveImage::readBytes(outside / ("out" + number)));
        EXPECT_EQ("", ArchiveImage::readBytes(outside / ("err" + number)));
    }
    // The one attempt: "failed: ..." where the state could be written still, else "making".
    EXPECT_THAT(ArchiveImage::readBytes(outside / "state"),
                testing::AnyOf(testing::StartsWith("failed: the runtime ended with exit code 1"),
                               testing::Eq("making\n")));
    EXPECT_EQ("", ArchiveImage::readBytes(outside / "made"));
}

// Two images of one application (a side-by-side update) on one archive path.
TEST(LinuxLauncherE2E, TwoImagesAlternatingOnOnePathEachUseTheirOwnArchive) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const testsupport::TempDir cache("cache");
    const std::string shared = "$USERCACHEDIR/probe/probe.jsa";
    const testsupport::EnvChanges env = {{"XDG_CACHE_HOME", cache.path()}};
    const ArchiveImage one(plainClassPathCfg, shared);
    const ArchiveImage two(plainClassPathCfg, shared);
    writeAnew(two.jar());
    const std::string referenceOne = one.reference(env);
    const std::string referenceTwo = two.reference(env);
    one.expectStart(one.start(env), referenceOne, false);
    two.expectStart(two.start(env), referenceTwo, false);
    waitForMaking(cache / "probe/probe.jsa");
    for (int round = 0; round < 2; ++round) {
        one.expectStart(one.start(env), referenceOne, true);
        two.expectStart(two.start(env), referenceTwo, true);
    }
    EXPECT_EQ(2u, archivesOf(cache / "probe/probe.jsa").size());
}

// A file size limit below what an archive or a record needs: each start stands aside before the
// JVM could fail to write, so its output and exit code are those of a start without the property.
TEST(LinuxLauncherE2E, AFileSizeLimitLeavesEveryStartAsItWas) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const ArchiveImage image;
    const std::string reference = image.reference();
    const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -f 2000 && exec \"$@\"",
                                              "sh"};
    for (int i = 0; i < 3; ++i) {
        image.expectStart(image.start({}, "", limited), reference, false);
    }
    EXPECT_TRUE(archivesOf(image.configuredPath()).empty());
}

// The launcher's processes of this image, the start's own ended: the making process and its
// making run.
std::vector<pid_t> processesOf(const std::string& exe) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        char target[4096];
        const ssize_t size = readlink((entry.path() / "exe").c_str(), target, sizeof target);
        if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == exe) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

pid_t parentOf(pid_t pid) {
    const std::string stat = ArchiveImage::readBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos ? 0 : std::atoi(stat.c_str() + end + 4);
}

// The making process killed while it waits for a start that still runs: nothing is made for that
// start, the next start records again, and its making process removes what the first left.
TEST(LinuxLauncherE2E, AMakingProcessKilledBeforeTheStartEndedLeavesNothingBehind) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (baselineRoot != nullptr) {
        GTEST_SKIP() << "the processes run inside the Debian 11 root";
    }
    if (emulated) {
        GTEST_SKIP() << "under qemu-user the kernel's /proc/<pid>/exe of every process is qemu";
    }
    const ArchiveImage image;
    const std::string reference = image.reference();
    bool killed = false;
    std::thread killer([&image, &killed] {
        for (int waited = 0; waited < 300; ++waited) {
            const std::vector<pid_t> launchers = processesOf(image.exe());
            for (const pid_t pid : launchers) {
                // Not the start, the test's child; not the process between the start and the
                // making process, the start's child.
                const pid_t parent = parentOf(pid);
                if (parent != getpid() &&
                    std::find(launchers.begin(), launchers.end(), parent) == launchers.end()) {
                    killed = kill(pid, SIGKILL) == 0;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const ArchiveStart slow = image.start({{"PROBE_ACTION", "sleep:3000"}});
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_EQ(0u, slow.launch.process.exitCode) << slow.launch.process.err;
    EXPECT_EQ(reference, slow.launch.process.out);
    EXPECT_TRUE(archivesOf(image.configuredPath()).empty());
    // The start's claim, job and list, which nothing holds any more.
    EXPECT_EQ(3u, filesIn(image.root() + "/cache/archive").size());
    image.expectStart(image.start(), reference, false);
    waitForMaking(image.configuredPath());
    image.expectStart(image.start(), reference, true);
    // The archive, its record and its state: the first start's claim, job and list are gone.
    EXPECT_EQ(3u, filesIn(image.root() + "/cache/archive").size());
}

// The making run waits on a FIFO it logs to, so that a test can catch it at work: the start's
// caller has its end of file then, and a process killed there changes no later start.
TEST(LinuxLauncherE2E, TheMakingRunsDetachedAndKillingItChangesNoStart) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (baselineRoot != nullptr) {
        GTEST_SKIP() << "the processes run inside the Debian 11 root";
    }
    if (emulated) {
        GTEST_SKIP() << "under qemu-user the kernel's /proc/<pid>/exe of every process is qemu";
    }
    const struct {
        const char* name;
        bool killMaker; // else the making run
        const char* state;
    } cases[] = {
        {"the making run killed", false, "failed: the runtime ended with exit code 137"},
        {"the waiting process killed", true, "making"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir fifoDir("fifo");
        const std::string fifo = fifoDir / "log";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        const ArchiveImage image(plainClassPathCfg, archiveOfTheImage, realRuntime,
                                 "[AppCDSGenerateCacheJavaOptions]\njava-options=-Xlog:cds:file=" +
                                     fifo + "::filecount=0\n");
        const std::string reference = image.reference();
        // Returns at the application's end, its pipes closed: the making run is still held.
        image.expectStart(image.start(), reference, false);
        std::vector<pid_t> making;
        for (int waited = 0; waited < 300 && making.size() < 2; ++waited) {
            making = processesOf(image.exe());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(2u, making.size());
        const pid_t maker = parentOf(making[0]) == making[1] ? making[1] : making[0];
        const pid_t run = maker == making[0] ? making[1] : making[0];
        EXPECT_EQ(maker, parentOf(run));
        // A session of its own: no terminal or signal of the start's reaches it.
        EXPECT_NE(getsid(0), getsid(maker));
        EXPECT_EQ(getsid(maker), getsid(run));
        EXPECT_EQ(0, kill(c.killMaker ? maker : run, SIGKILL));
        for (int waited = 0; waited < 300 && !processesOf(image.exe()).empty(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(processesOf(image.exe()).empty());
        const std::vector<std::string> left = filesIn(image.root() + "/cache/archive");
        for (int i = 0; i < 3; ++i) {
            image.expectStart(image.start(), reference, false);
        }
        EXPECT_EQ(left.size(), filesIn(image.root() + "/cache/archive").size());
        const std::vector<std::string> made = archivesOf(image.configuredPath());
        EXPECT_TRUE(made.empty());
        bool stated = false;
        for (const std::string& file : left) {
            if (file.size() > 6 && file.compare(file.size() - 6, 6, ".state") == 0) {
                EXPECT_THAT(ArchiveImage::readBytes(file), testing::StartsWith(c.state));
                stated = true;
            }
        }
        EXPECT_TRUE(stated);
    }
}

// What another user can write is never trusted: with two users of the machine, as root can
// make them. The other user makes an archive of the same image for the same inputs, so that only
// who may have written it tells it from the user's own.
TEST(LinuxLauncherE2E, ArchiveAnotherUserCouldWriteIsNeverMapped) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (geteuid() != 0) {
        GTEST_SKIP() << "starts as two other users need root (setpriv)";
    }
    const uid_t user = 2000;
    const uid_t other = 2001;
    const auto as = asUser;
    const auto chownTree = [](const std::string& path, uid_t uid) {
        ASSERT_EQ(0, chown(path.c_str(), uid, uid)) << path;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                ASSERT_EQ(0, chown(entry.path().c_str(), uid, uid)) << entry.path();
            }
        }
    };
    // The archive and record of `from` beside `to`'s archive, their times kept, as the other user
    // can leave them.
    const auto copyArchive = [](const std::string& from, const std::string& to) {
        for (const std::string suffix : {"", ".rec"}) {
            std::filesystem::copy_file(from + suffix, to + suffix);
            setModified(to + suffix, modified(from + suffix));
        }
    };
    // A start and the making after it, in the cache folder `cache`.
    const auto makeIn = [](const ArchiveImage& image, const std::string& cache,
                           const std::vector<std::string>& who) {
        image.start({{"XDG_CACHE_HOME", cache}}, "", who);
        waitForMaking(cache + "/hello/probe.jsa");
    };
    const auto madeIn = [](const std::string& cache) {
        const std::vector<std::string> made = archivesOf(cache + "/hello/probe.jsa");
        return made.size() == 1 ? made.front() : std::string();
    };
    const struct {
        const char* name;
        // Makes what the user's start finds; `cache` is the user's cache folder.
        std::function<void(const ArchiveImage&, const std::string& shared,
                           const std::string& cache)>
            plant;
        bool inShared; // the user's cache folder is the shared one, not their own
        bool mapped;
    } cases[] = {
        {"the archive's folder is another user's, open to all",
         [&](const ArchiveImage& image, const std::string& shared, const std::string&) {
             makeIn(image, shared, as(other));
             ASSERT_EQ(0, chmod((shared + "/hello").c_str(), 0755));
             for (const std::string suffix : {"", ".rec"}) {
                 ASSERT_EQ(0, chmod((madeIn(shared) + suffix).c_str(), 0644));
             }
         },
         true, false},
        {"the user's own folder holds another user's archive",
         [&](const ArchiveImage& image, const std::string& shared, const std::string& cache) {
             makeIn(image, shared, as(other));
             testsupport::makeDirs(cache + "/hello");
             const std::string made = madeIn(shared);
             const std::string copy = cache + "/hello" + made.substr(made.rfind('/'));
             copyArchive(made, copy);
             chownTree(cache, user);
             chown(copy.c_str(), other, other);
             chown((copy + ".rec").c_str(), other, other);
         },
         false, false},
        {"the user's own archive in a folder everyone can write",
         [&](const ArchiveImage& image, const std::string&, const std::string& cache) {
             makeIn(image, cache, as(user));
             ASSERT_EQ(0, chmod((cache + "/hello").c_str(), 0777));
         },
         false, false},
        {"the user's own archive in the folder the launcher made",
         [&](const ArchiveImage& image, const std::string&, const std::string& cache) {
             makeIn(image, cache, as(user));
             struct stat info {};
             ASSERT_EQ(0, stat((cache + "/hello").c_str(), &info));
             EXPECT_EQ(0700u, info.st_mode & 07777);
         },
         false, true},
        {"root's archive in root's folder, open to all",
         [&](const ArchiveImage& image, const std::string&, const std::string& cache) {
             chownTree(cache, 0);
             makeIn(image, cache, {});
             ASSERT_EQ(0, chmod((cache + "/hello").c_str(), 0755));
             for (const std::string suffix : {"", ".rec"}) {
                 ASSERT_EQ(0, chmod((madeIn(cache) + suffix).c_str(), 0644));
             }
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image(plainClassPathCfg, "$USERCACHEDIR/hello/probe.jsa");
        // Every user may write the class-load log and read the image, as /tmp is.
        ASSERT_EQ(0, chmod(image.root().c_str(), 01777));
        ASSERT_EQ(0, chmod(image.jar().substr(0, image.jar().rfind('/')).c_str(), 0755));
        const std::string shared = image.root() + "/shared";
        const std::string cache = image.root() + "/cache-of-" + std::to_string(user);
        testsupport::makeDirs(shared);
        ASSERT_EQ(0, chmod(shared.c_str(), 01777));
        testsupport::makeDirs(cache);
        chownTree(cache, user);
        const std::string victimCache = c.inShared ? shared : cache;
        image.useArchive(false);
        const ArchiveStart plainStart = image.start({}, "", as(user));
        image.useArchive(true);
        ASSERT_EQ(0u, plainStart.launch.process.exitCode) << plainStart.launch.process.err;
        c.plant(image, shared, cache);
        const ArchiveStart start = image.start({{"XDG_CACHE_HOME", victimCache}}, "", as(user));
        image.expectStart(start, plainStart.launch.process.out, c.mapped);
        if (!c.mapped) {
            EXPECT_THAT(start.probeSource, HasSubstr("probe.jar"));
        }
    }
}

// A FIFO never has a writer here: opening or reading it would wait for ever. The record is read
// when there is an archive, a claim when there is none.
// A FIFO never has a writer here: opening or reading it would wait for ever. The record is read
// when there is an archive, the state when there is none.
TEST(LinuxLauncherE2E, FifoBesideTheArchiveNeverBlocksAStart) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const struct {
        const char* name;
        const char* fifo; // after the archive's name
        bool archiveKept;
    } cases[] = {{"under the record's name", ".rec", true},
                 {"under the state's name", ".state", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveImage image;
        const std::string reference = image.reference();
        image.expectStart(image.start(), reference, false);
        waitForMaking(image.configuredPath());
        const std::string archive = image.archivePath();
        ASSERT_FALSE(archive.empty());
        if (!c.archiveKept) {
            std::remove(archive.c_str());
        }
        const std::string fifo = archive + c.fifo;
        std::remove(fifo.c_str());
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        for (int i = 0; i < 2; ++i) {
            const ArchiveStart start = image.start({{"QUORVEL_DEBUG", "true"}});
            EXPECT_FALSE(start.launch.process.timedOut);
            EXPECT_EQ(0u, start.launch.process.exitCode);
            EXPECT_EQ(reference, start.launch.process.out);
            EXPECT_FALSE(start.mapped);
            EXPECT_THAT(start.launch.process.err,
                        HasSubstr("Class-data archive standing aside: \"" + fifo +
                                  "\" is not a regular file"));
        }
    }
}

// Every file a program needs from the system, as ldd names them.
std::vector<std::string> systemFiles(const std::string& program) {
    const testsupport::ProcessResult ldd = testsupport::runBytes("/usr/bin/ldd", {program});
    std::vector<std::string> files;
    for (const std::string& line : testsupport::splitLines(ldd.out)) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) {
            files.push_back(line.substr(slash, line.find(' ', slash) - slash));
        }
    }
    return files;
}

// `path` of the system under `root`, its links followed there.
std::string inRoot(const std::string& root, std::string path) {
    for (char target[4096];;) {
        const ssize_t size = readlink((root + path).c_str(), target, sizeof target);
        if (size <= 0) {
            return root + path;
        }
        const std::string link(target, static_cast<std::size_t>(size));
        path = link[0] == '/' ? link : path.substr(0, path.rfind('/') + 1) + link;
    }
}

// Starts `program` in a new root at `dir`, in the root's `currentDir`; its exit code.
int runChrooted(const std::string& root, const std::string& currentDir,
                const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& var : env) {
        vars.push_back(const_cast<char*>(var.c_str()));
    }
    vars.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (chroot(root.c_str()) == 0 && chdir(currentDir.c_str()) == 0) {
            execve(args[0], args.data(), vars.data());
        }
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A launcher at /bin/probe has the image root "/", wherever the process stands; in a root without
// /proc it still knows its arguments and its path. Inside the Debian 11 root's glibc.
TEST(LinuxLauncherE2E, LauncherAtTheTopOfARootWithoutProc) {
#if defined(QV_SANITIZED)
    GTEST_SKIP() << "the sanitizers read their options and the threads from /proc";
#endif
    if (geteuid() != 0) {
        GTEST_SKIP() << "chroot needs root";
    }
    const testsupport::TempDir top("top");
    const std::string root = top.path();
    const std::string glibc = baselineRoot != nullptr ? baselineRoot : "";
    for (const std::string& file : systemFiles(launcher)) {
        testsupport::makeDirs(root + file.substr(0, file.rfind('/')));
        testsupport::copyFileOrThrow(inRoot(glibc, file), root + file);
    }
    testsupport::makeDirs(top / "bin");
    testsupport::makeDirs(top / "lib/runtime/lib");
    testsupport::makeDirs(top / "lib/app");
    testsupport::copyFileOrThrow(launcher, top / "bin/probe");
    testsupport::copyFileOrThrow(fixtures + "/runtime/lib/libjli.so",
                                 top / "lib/runtime/lib/libjli.so");
    testsupport::writeFile(top / "lib/app/probe.cfg", classPathCfg);
    // What a launcher that took its image root for the current directory would read.
    testsupport::makeDirs(top / "bin/lib/runtime/lib");
    testsupport::makeDirs(top / "bin/lib/app");
    testsupport::writeFile(top / "bin/lib/app/probe.cfg", decoyCfg);
    testsupport::copyFileOrThrow(fixtures + "/runtime/lib/libjli.so",
                                 top / "bin/lib/runtime/lib/libjli.so");

    const std::vector<std::string> args = {"\xFF\xFE", "", "two words", "\xE6\x97\xA5"};
    std::vector<std::string> argv = {"/bin/probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, runChrooted(root, "/bin", argv, {"QV_FAKE_JLI_RECORD=/record.txt"}));
    const auto record = fakeruntime::readRecord(root + "/record.txt");
    ASSERT_TRUE(record && record->complete);
    EXPECT_EQ(expectedStart("/bin/probe", "/lib/app", args), record->args);
}

} // namespace
