// One instance per user on the real Windows runtime under Wine: the activation probe
// (test/fixtures/java/activation-probe) with the library takes a second start's arguments
// through the launcher's JNI delivery, on both launchers and both roads.
#include "RealRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using realruntime::Road;
using testing::ElementsAre;
using testing::HasSubstr;

// Goes into each variant's image beside the probe, because the configuration's class path names
// both jars.
const std::wstring apiJar = QV_TEST_BINARY_DIR L"\\java\\quorvel-launcher-api.jar";

// The probe's form of a text, in brackets.
std::string shown(const std::wstring& text) {
    // The brackets mark where a text begins and ends, so an empty argument still takes up a
    // visible place in an activation line.
    return "[" + realruntime::codePoints(text) + "]";
}

using testsupport::linesStartingWith;

class SingleInstanceJvm : public realruntime::RuntimeTest {};

TEST_F(SingleInstanceJvm, TheRunningApplicationGetsASecondStartsArguments) {
    // The launcher member is a reference to one of the realruntime strings, not a copy, so the
    // table must not outlive them.
    const struct {
        const char* name;
        const std::wstring& launcher;
        Road road;
    } variants[] = {
        {"console, in process", realruntime::consoleLauncher, Road::InProcess},
        {"console, restarted", realruntime::consoleLauncher, Road::Restart},
        {"windowless, in process", realruntime::windowlessLauncher, Road::InProcess},
        {"windowless, restarted", realruntime::windowlessLauncher, Road::Restart},
    };
    // These cover a space, an empty argument, characters inside and outside the BMP, and embedded
    // quotes, so a loss in quoting or in the handover between processes shows up in the comparison
    // below.
    const std::vector<std::wstring> args = {L"a b", L"", L"Gr\u00fc\u00dfe \U0001F600 \u0436",
                                            L"\"q\""};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const realruntime::Image image(L"Probe", v.launcher);
        testsupport::copyFileOrThrow(QV_TEST_BINARY_DIR L"\\fixtures\\java\\activation-probe.jar",
                                     image.appDir + L"\\activation-probe.jar");
        testsupport::copyFileOrThrow(apiJar, image.appDir + L"\\quorvel-launcher-api.jar");
        // The process id keeps two test runs at the same time from meeting each other's instance.
        // Within one run the four variants share the id, so a variant's first process has to be
        // gone before the next variant starts; the wait on instance below sees to that.
        const std::string id =
            "org.quorvel.test.Jvm-" + std::to_string(GetCurrentProcessId());
        image.writeCfg("[Application]\n"
                       "app.classpath=$APPDIR\\activation-probe.jar\n"
                       "app.classpath=$APPDIR\\quorvel-launcher-api.jar\n"
                       "app.mainclass=org.quorvel.probe.ActivationProbe\n"
                       "app.single-instance=" + id + "\n");
        const testsupport::EnvChanges env = {
            {L"PATH", realruntime::pathFor(image, v.road)},
            {L"QUORVEL_DEBUG", std::nullopt},
            {L"QUORVEL_LAUNCHER_RESTARTED", std::nullopt},
            {L"JAVA_TOOL_OPTIONS", std::nullopt},
            {L"PROBE_LISTEN_DELAY_MS", std::nullopt},
            {L"PROBE_WAIT_MS", L"60000"},
            {L"PROBE_READY_FILE", image.root + L"\\listening"},
        };
        // This start's own argument, "first", must not turn up in an activation line; only the two
        // later starts are reported that way.
        testsupport::ChildProcess instance(image.launcher, L"\"" + image.launcher + L"\" first",
                                           env);
        // A JVM start under Wine can take longer than a second start waits for its answer.
        for (int i = 0; i < 600 && GetFileAttributesW((image.root + L"\\listening").c_str()) ==
                                       INVALID_FILE_ATTRIBUTES;
             ++i) {
            // 600 polls of 100 ms bound the wait at about 60 seconds. The loop also ends when the
            // file never appears, and the checks below then tell the outcome.
            Sleep(100);
        }
        // Runs in appDir while the quit start runs in root, so the folder at the head of each
        // activation line shows whose working directory was delivered.
        const testsupport::ProcessResult second =
            testsupport::runProgram(image.launcher, args, env, 60000, image.appDir);
        EXPECT_EQ(0u, second.exitCode) << second.err;
        // Nothing on standard output means the application did not print from the second process;
        // its lines are looked for in the first one's output.
        EXPECT_EQ("", second.out);
        const testsupport::ProcessResult quit =
            testsupport::runProgram(image.launcher, {L"quit"}, env, 60000, image.root);
        EXPECT_EQ(0u, quit.exitCode) << quit.err;
        // Read only after both later starts have returned, so the output holds both activations.
        const testsupport::ProcessResult first = instance.wait(60000);
        EXPECT_EQ(0u, first.exitCode) << first.err;
        std::string expected = "activation=" + shown(image.appDir);
        for (const std::wstring& arg : args) {
            expected += " " + shown(arg);
        }
        // ElementsAre wants exactly these two lines in this order: the argument list first, then
        // quit. A lost, repeated or swapped delivery fails here.
        EXPECT_THAT(linesStartingWith(first.out, "activation="),
                    ElementsAre(expected + " thread=daemon",
                                "activation=" + shown(image.root) + " " + shown(L"quit") +
                                    " thread=daemon"))
            << first.out << realruntime::withoutWineGapWarnings(first.err);
        EXPECT_THAT(linesStartingWith(first.out, "instance="), ElementsAre("instance=true"));
    }
}

} // namespace
